/*
 * Tests the flat button's colour scheme and the colour edit's palette in three steps: pure colour
 * arithmetic, the choice of look from a button state, and pixels read from the widgets as painted.
 * FlatButtonColours::SetColor derives the hover and pressed shades from one base colour through
 * HSL, and PickFlatButtonLook picks one of those shades for a given state. CFlatButton paints the
 * result and drives a blink timer, and CColorEdit changes its palette only after SetBkColor.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "widgets/color_edit.h"
#include "widgets/flat_button.h"
#include "widgets/qt_colors.h"

namespace zandrel {
namespace {

TEST(FlatButtonColoursTest, SchemeKeepsHueAndScalesLightness) {
  struct Case {
    ColorRef base;
    double light, pressed;
    ColorRef hoverFace, hoverFrame, pressedFace, pressedFrame;
  };
  // Lightness is scaled in HSL and then truncated: grey 128 has lightness 0.50196, which is
  // 0.52204 × 255 = 133.1 (0x85) at 1.04 and 0.48188 × 255 = 122.9 (0x7A) at 0.96.
  const Case cases[] = {
      // Grey has no saturation: plain scaled greys.
      {0x808080, 1.04, 0.96, 0x858585, 0x666666, 0x7A7A7A, 0x535353},
      // White cannot get lighter: the lightness is capped at 1.
      {0xFFFFFF, 1.04, 0.96, 0xFFFFFF, 0xCCCCCC, 0xF4F4F4, 0xA5A5A5},
      // The Region page's "Update" and "Apply to Region Loop".
      {0xF7E4CC, 1.04, 0.96, 0xF9ECDB, 0xEABA7E, 0xF4DBBC, 0xE19B43},
      {0xDBD0FF, 1.04, 0.96, 0xE9E2FF, 0x9473FF, 0xCCBDFF, 0x5E2DFF},
      // The first region's light tint.
      {0xE1CDB5, 1.1, 0.96, 0xECE0D1, 0xC9A57B, 0xDCC5A9, 0xB8884F},
  };
  for (const Case& c : cases) {
    FlatButtonColours s;
    // A non-black text colour is set first so the check below shows that SetColor resets it to
    // black.
    s.textColour = 0x123456;
    s.SetColor(c.base, c.light, c.pressed);
    EXPECT_EQ(s.faceColour, c.base);
    EXPECT_EQ(s.hoverFaceColour, c.hoverFace) << std::hex << c.base;
    EXPECT_EQ(s.hoverFrameColour, c.hoverFrame) << std::hex << c.base;
    EXPECT_EQ(s.pressedFaceColour, c.pressedFace) << std::hex << c.base;
    EXPECT_EQ(s.pressedFrameColour, c.pressedFrame) << std::hex << c.base;
    // These four colours stay the same whatever base and factors are given.
    EXPECT_EQ(s.frameColour, 0xB2B2B2u);
    EXPECT_EQ(s.textColour, 0u);
    EXPECT_EQ(s.disabledFaceColour, 0xF0F0F0u);
    EXPECT_EQ(s.disabledFrameColour, 0xDCDCDCu);
  }
}

TEST(FlatButtonColoursTest, HslOfPrimaryColours) {
  const Hsl red = RgbToHsl(MakeColorRef(255, 0, 0));
  EXPECT_DOUBLE_EQ(red.h, 0.0);
  EXPECT_DOUBLE_EQ(red.s, 1.0);
  EXPECT_DOUBLE_EQ(red.l, 0.5);
  const Hsl blue = RgbToHsl(MakeColorRef(0, 0, 255));
  EXPECT_DOUBLE_EQ(blue.h, 4.0 / 6.0);
  const Hsl magenta = RgbToHsl(MakeColorRef(255, 0, 128));  // g < b wraps the hue
  EXPECT_GT(magenta.h, 5.0 / 6.0);
  EXPECT_LT(magenta.h, 1.0);
  // Saturated primaries, black and white all survive the round trip through HSL exactly.
  for (ColorRef c : {MakeColorRef(255, 0, 0), MakeColorRef(0, 255, 0), MakeColorRef(0, 0, 255),
                     MakeColorRef(0, 0, 0), MakeColorRef(255, 255, 255)})
    EXPECT_EQ(HslToRgb(RgbToHsl(c)), c) << std::hex << c;
}

TEST(FlatButtonColoursTest, LookFollowsStatePrecedence) {
  FlatButtonColours c;
  struct Case {
    FlatButtonState state;
    FlatButtonLook look;
  };
  // Read from the cases, the state fields run disabled, pressed, hover, blinking, blink phase; the
  // default scheme gives the expected colours.
  const Case cases[] = {
      {{false, false, false, false, true}, {0xE1E1E1, 0xB2B2B2, 0x000000}},
      {{false, false, false, true, true}, {0xD77800, 0xB2B2B2, 0x000000}},  // blink phase on
      {{false, false, false, true, false}, {0xF7E4CC, 0xB2B2B2, 0x000000}},
      {{false, false, true, true, true}, {0xFCF1E4, 0xD77800, 0x000000}},   // hover beats blinking
      {{false, true, true, false, true}, {0xF7E4CC, 0x995400, 0x000000}},   // pressed beats hover
      {{true, true, true, true, true}, {0xF0F0F0, 0xDCDCDC, 0xA1A1A1}},     // disabled beats all
  };
  for (const Case& k : cases) EXPECT_EQ(PickFlatButtonLook(c, k.state), k.look);
}

// grab() renders the widget offscreen, so a pixel can be read without showing a window.
QColor PixelOf(QWidget& w, int x, int y) { return w.grab().toImage().pixelColor(x, y); }

TEST(FlatButtonTest, BlinkingKeepsOneTimerAndPaintsTheBlinkFace) {
  CFlatButton button(QStringLiteral("Update"));
  button.resize(80, 24);
  button.StopBlinking();  // not blinking: nothing changes
  EXPECT_FALSE(button.IsBlinking());
  EXPECT_FALSE(button.BlinkTimer().isActive());

  button.StartBlinking();
  // The id is kept so that the second StartBlinking can be shown to reuse the running timer
  // instead of starting another.
  const int timer = button.BlinkTimer().timerId();
  EXPECT_TRUE(button.BlinkTimer().isActive());
  EXPECT_EQ(button.BlinkTimer().interval(), 500);
  EXPECT_TRUE(button.BlinkPhase());
  // Pixel (2,2) lies inside the face and (0,0) on the frame; while the blink phase is on, the face
  // is painted in the hover frame colour.
  EXPECT_EQ(PixelOf(button, 2, 2), ToQColor(button.colours.hoverFrameColour));
  EXPECT_EQ(PixelOf(button, 0, 0), ToQColor(button.colours.frameColour));

  button.StartBlinking();
  EXPECT_EQ(button.BlinkTimer().timerId(), timer);
  // The phase flips on the timer.
  QTRY_VERIFY_WITH_TIMEOUT(!button.BlinkPhase(), 10000);
  EXPECT_EQ(PixelOf(button, 2, 2), ToQColor(button.colours.pressedFaceColour));

  // Disabled, a blinking button shows the disabled colours.
  button.setEnabled(false);
  EXPECT_EQ(PixelOf(button, 2, 2), ToQColor(button.colours.disabledFaceColour));
  button.StopBlinking();
  EXPECT_FALSE(button.BlinkTimer().isActive());
}

TEST(FlatButtonTest, SetColorRepaintsInTheNewScheme) {
  CFlatButton button(QStringLiteral("Apply to Region Loop"));
  button.resize(150, 24);
  button.SetColor(0xDBD0FF, 1.04, 0.96);
  EXPECT_EQ(PixelOf(button, 2, 2), ToQColor(0xDBD0FF));
  EXPECT_EQ(ToQColor(0xDBD0FF), QColor(0xFF, 0xD0, 0xDB));  // ColorRef is 0x00BBGGRR
}

TEST(ColorEditTest, KeepsTheStyleColoursUntilABackgroundIsSet) {
  CColorEdit edit;
  const QColor styleBase = edit.palette().color(QPalette::Base);
  EXPECT_FALSE(edit.ColouringEnabled());
  // A text colour alone does not switch colouring on, so the style's base colour stays.
  edit.textColour = 0xFFFFFF;
  EXPECT_EQ(edit.palette().color(QPalette::Base), styleBase);
  edit.SetBkColor(MakeColorRef(42, 78, 108));
  EXPECT_TRUE(edit.ColouringEnabled());
  EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(42, 78, 108));
  EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(255, 255, 255));
  edit.resize(100, 24);
  // The alpha byte is masked off, so only the painted RGB is compared with the background.
  EXPECT_EQ(PixelOf(edit, 50, 12).rgb() & 0xFFFFFF, QColor(42, 78, 108).rgb() & 0xFFFFFF);
}

}  // namespace
}  // namespace zandrel
