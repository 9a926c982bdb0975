// AKAI MPC kits: the import of a program file (".xpm") with its WAV files into
// a new instrument, and the export of the document's regions as one WAV file
// per region ("Pad01_Note060.wav", ...) beside a keygroup program. Each pad
// file also carries its region's keys, root and loop as instrument data, so
// that the folder reads back as the same instrument without the program.
//
// Notes pass as the MPC numbers them (akai_program.h): keys and pad notes as
// MIDI notes, a layer's root one above its MIDI note; loops go through the
// slice fields of current programs and the Loop fields of older ones. The
// import loads each sample file once, however many keygroups play it, and
// refuses a program of more keygroups than it takes before loading any.
//
// The import loads its samples as long work (kit_import.h); the rest of both
// commands runs on the user-interface thread and reports through the message
// host and the document's log; the settings value "Settings"/"AkaiKitLastDir"
// holds the folder of the last program chosen in either.
#pragma once

#include <filesystem>

#include "kits/kit_import.h"

namespace zandrel {

// Imports the program at |xpm|. |saveModified| is asked once the program has
// been read and names samples; every failure before the samples are joined
// leaves the document, its history and its log as they were, and so do Cancel
// and a kit larger than memory ("Out of memory."). True when the document was
// replaced.
bool ImportAkaiKit(CQuorvelDoc& doc, const std::filesystem::path& xpm, const SaveModifiedCallback& saveModified,
                   const KitWorkRunner& runner = {});
// Writes the regions' WAV files beside |xpm| and the program at |xpm|. The
// document is not changed. True when the program file was written.
bool ExportAkaiKeygroup(const CQuorvelDoc& doc, const std::filesystem::path& xpm);

// Commands "Import AKAI Keygroup/Kit..." and "Export AKAI Keygroup...": ask
// for the program file, then run the functions above.
void OnImportAkaiKit(CQuorvelDoc& doc, const SaveModifiedCallback& saveModified, const KitWorkRunner& runner = {});
void OnExportAkaiKeygroup(const CQuorvelDoc& doc);

}  // namespace zandrel
