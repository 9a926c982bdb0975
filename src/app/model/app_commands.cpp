/*
 * Declares the application's own commands into the registry. Each gets a menu label, an optional
 * shortcut, a menu place, an optional toolbar place and a run body that only forwards to the
 * matching AppActions method. Positions come from the number paired with each menu name and from
 * the toolbar number, not from the order of the Add calls.
 */
#include "app/model/app_commands.h"

namespace zandrel {

void DeclareAppCommands(CommandRegistry& r, AppActions& actions) {
  // Each lambda copies only this address, never the AppActions object itself, so the object must
  // outlive the registry, as the header requires.
  AppActions* a = &actions;
  r.Add({.id = cmd::kFileNew,
         .text = "&New",
         .key = "Ctrl+N",
         .menus = {{"&File", 100}},
         .toolbar = 100,
         .run = [a](CommandContext&) { a->New(); }});
  r.Add({.id = cmd::kFileOpen,
         .text = "&Open...",
         .key = "Ctrl+O",
         .menus = {{"&File", 101}},
         .toolbar = 101,
         .run = [a](CommandContext&) { a->Open(); }});
  // Ctrl+S is Save As: saving always asks for a file name.
  r.Add({.id = cmd::kFileSaveAs,
         .text = "Save &Wav...",
         .key = "Ctrl+S",
         .menus = {{"&File", 102}},
         .toolbar = 102,
         .run = [a](CommandContext&) { a->SaveAs(); }});
  // kFileSave is declared with empty text and no menu, key or toolbar place, yet dispatching its
  // id still runs SaveAs, so it never saves without asking for a name.
  r.Add({.id = cmd::kFileSave, .text = "", .run = [a](CommandContext&) { a->SaveAs(); }});
  r.Add({.id = cmd::kNewEmptySample,
         .text = "New Empty 1s Sample",
         .menus = {{"&File", 200}},
         .run = [a](CommandContext&) { a->NewEmptySample(); }});
  r.Add({.id = cmd::kFilePrint,
         .text = "&Print...",
         .key = "Ctrl+P",
         .menus = {{"&File", 500}},
         .run = [a](CommandContext&) { a->Print(); }});
  // Print Direct shares Print's body, so both ids lead to the same Print action.
  r.Add({.id = cmd::kFilePrintDirect, .text = "", .run = [a](CommandContext&) { a->Print(); }});
  r.Add({.id = cmd::kFilePrintPreview,
         .text = "Print Pre&view",
         .menus = {{"&File", 501}},
         .run = [a](CommandContext&) { a->PrintPreview(); }});
  r.Add({.id = cmd::kFilePrintSetup,
         .text = "P&rint Setup...",
         .menus = {{"&File", 502}},
         .run = [a](CommandContext&) { a->PrintSetup(); }});
  r.Add({.id = cmd::kAppExit,
         .text = "E&xit",
         .menus = {{"&File", 700}},
         .run = [a](CommandContext&) { a->Exit(); }});
  r.Add({.id = cmd::kViewCustomize,
         .text = "Customize...",
         .menus = {{"&View", 100}},
         .run = [a](CommandContext&) { a->Customize(); }});
  r.Add({.id = cmd::kAppAbout,
         .text = "&About Zandrel...",
         .menus = {{"&Help", 100}},
         .run = [a](CommandContext&) { a->About(); }});
}

}  // namespace zandrel
