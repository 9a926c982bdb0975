/*
 * Builds a dialog request's entries in call order: each call appends one item to |items| and
 * returns the request, so calls chain into a description of the whole dialog.
 */
#include "platform/parameter_dialogs.h"

namespace zandrel {

ParameterDialogRequest& ParameterDialogRequest::Knob(std::string key, std::string label, std::string format,
                                                     float minimum, float maximum, float defaultValue,
                                                     uint32_t colour) {
  ParameterItem item;
  item.key = std::move(key);
  item.label = std::move(label);
  item.format = std::move(format);
  item.minimum = minimum;
  item.maximum = maximum;
  item.defaultValue = defaultValue;
  item.colour = colour;
  items.push_back(std::move(item));
  return *this;
}

ParameterDialogRequest& ParameterDialogRequest::Section(std::string text) {
  ParameterItem item;
  // A section keeps only its text, in |label|; its key, format and range keep their defaults.
  item.section = true;
  item.label = std::move(text);
  items.push_back(std::move(item));
  return *this;
}

}  // namespace zandrel
