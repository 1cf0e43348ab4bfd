/*
 * Runs the settings dialog: each showing reads KORRIDAN.INI and MIME.INI into the fields and
 * merges the three key=value sections into sorted TEntryLists. Each hiding writes everything back
 * through IniChanges, taking the sections from the grids rather than the lists. Grids are refilled
 * from their lists after every add, edit or delete. Those edits go through the shared IncludeForm,
 * configured per list by an EntryKind. FormClose and FormHide share NumberOf, so a number a close
 * would refuse is also refused before any write.
 */
#include "console/settingsform.h"

#include <cerrno>
#include <stdexcept>

#include "console/includeform.h"
#include "foundation/serverconfig.h"
#include "foundation/settings.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/utf8.h"
#include "platform/ui/application.h"
#include "platform/ui/convert.h"

namespace ui = platform::ui;

// Cleared by the destructor when it still points at the destroyed form.
TSettingsForm* SettingsForm = nullptr;

namespace {

// Wraps a member-function pointer as a NotifyEvent that calls it on `form` with the event's
// sender.
template <class F>
void Bind(ui::NotifyEvent& event, TSettingsForm* form, F method) {
  event = [form, method](ui::Component& sender) { (form->*method)(sender); };
}

// The page FormCreate opens the notebook on.
constexpr int kPageNetwork = 0;

// The pairs a grid holds, keys from column key_col, values from the other.
// A row without a key has nothing to save.
std::vector<std::pair<std::string, std::string>> GridPairs(const ui::StringGrid& grid, int key_col) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Row 0 holds the column titles, so data starts at row 1. With key_col 1 the value comes from
  // column 0: a MIME row "text/html | htm" yields ("htm", "text/html"), the extension=type order
  // MIME.INI is read in.
  for (int r = 1; r < grid.RowCount(); ++r) {
    const std::string& key = grid.Cell(key_col, r);
    if (!key.empty()) pairs.emplace_back(key, grid.Cell(1 - key_col, r));
  }
  return pairs;
}

}  // namespace

// ---------------------------------------------------------------------------

void TEntryList::Add(const std::string& text) {
  // Walks to the first text not less than `text` (case ignored) and inserts there, which keeps the
  // order. Adding "beta=z" to ["ALPHA=x", "GAMMA=y"] stops at GAMMA and inserts between the two.
  // The whole key=value text is compared, so "A=1" and "A=2" are both kept; only exact repeats
  // (case ignored) are dropped.
  auto it = texts_.begin();
  while (it != texts_.end() && ui::CompareText(*it, text) < 0) ++it;
  if (it != texts_.end() && ui::SameText(*it, text)) return;
  texts_.insert(it, text);
}

void TEntryList::Delete(int index) {
  // An index outside 0..Count()-1 is ignored.
  if (index >= 0 && index < Count()) texts_.erase(texts_.begin() + index);
}

// ---------------------------------------------------------------------------

// What differs between the three lists.
struct TSettingsForm::EntryKind {
  // The list whose texts fill `grid`; grid row r shows list entry r-1.
  TEntryList* list;
  ui::StringGrid* grid;
  const char* first_label;
  const char* second_label;
  const char* add_caption;
  const char* edit_caption;
  const char* question;  // before the key of the row
  // In MIME texts the type comes before "=", so the type fills grid column 0 and the extension,
  // the row's key, fills column 1.
  bool mime;             // the type form; entries are type=extension
};

// Any value other than 0 or 1 selects the MIME list.
TSettingsForm::EntryKind TSettingsForm::Kind(int which) {
  switch (which) {
    case 0: return {&Includes, IncludeList, "Token", "Include File", "Add Include", "Edit Include", "Delete ", false};
    case 1: return {&Aliases, AliasList, "Alias", "Directory", "Add Alias", "Edit Alias", "Delete ", false};
    default:
      return {&MimeTypes, MimeList,         "File Extension", "MIME Type", "Add Mime Type", "Edit Mime Type",
              "Delete Mime Type for extension ", true};
  }
}

// All controls are created first, and the event handlers are bound at the end.
TSettingsForm::TSettingsForm(ui::Component* owner) : ui::Form(owner, "SettingsForm") {
  SetCaption("Settings");
  SetBorderStyle(ui::BorderStyle::Dialog);
  SetPosition(ui::FormPosition::ScreenCenter);
  SetFont(ui::Font{"MS Sans Serif", 8, ui::clWindowText, true});
  SetClientSize(418, 294);

  Notebook = new ui::TabbedNotebook(this, this, "Notebook");
  Notebook->SetAlign(ui::Align::Client);
  for (const char* page : {"Network", "Directories", "Includes", "Aliases", "Mime Types", "Log"})
    Notebook->AddPage(page);
  Button1 = new ui::Button(this, this, "Button1");
  Button1->SetBounds(326, 258, 75, 25);
  Button1->SetCaption("OK");

  // Labels get no name, since nothing looks them up.
  auto label = [&](ui::Control* page, int left, int top, const char* caption) {
    auto* l = new ui::Label(this, page);
    l->SetBounds(left, top, 90, 16);
    l->SetCaption(caption);
  };
  auto button = [&](ui::Control* page, const char* name, int left, int top, const char* caption) {
    auto* b = new ui::Button(this, page, name);
    b->SetBounds(left, top, 75, 25);
    b->SetCaption(caption);
    return b;
  };
  auto check = [&](ui::Control* page, const char* name, int top, const char* caption) {
    auto* c = new ui::CheckBox(this, page, name);
    c->SetBounds(16, top, 200, 17);
    c->SetCaption(caption);
    return c;
  };

  ui::Page* network = Notebook->GetPage(0);
  label(network, 16, 16, "IP Address");
  AddressEdit = new ui::Edit(this, network, "AddressEdit");
  AddressEdit->SetBounds(112, 12, 150, 24);
  label(network, 16, 48, "Port");
  PortEdit = new ui::Edit(this, network, "PortEdit");
  PortEdit->SetBounds(112, 44, 80, 24);
  label(network, 16, 80, "Max Sockets");
  SocketsEdit = new ui::SpinEdit(this, network, "SocketsEdit");
  SocketsEdit->SetBounds(112, 76, 80, 24);
  SocketsEdit->SetMinValue(1);
  SocketsEdit->SetMaxValue(255);
  label(network, 16, 112, "Backlog");
  BacklogEdit = new ui::SpinEdit(this, network, "BacklogEdit");
  BacklogEdit->SetBounds(112, 108, 80, 24);
  BacklogEdit->SetMinValue(5);
  BacklogEdit->SetMaxValue(32767);
  IgnoreClose = check(network, "IgnoreClose", 144, "Ignore Close");
  // Hidden, yet still read on showing and written on hiding like the visible fields.
  IgnoreClose->SetVisible(false);

  ui::Page* dirs = Notebook->GetPage(1);
  ui::Edit** fields[] = {&HomeDir, &TempDir, &MapsDir, &LogsDir};
  ui::SpeedButton** browsers[] = {&Browse1, &Browse2, &Browse3, &Browse4};
  const char* names[] = {"HomeDir", "TempDir", "MapsDir", "LogsDir"};
  const char* captions[] = {"Home", "Temp", "Maps", "Logs"};
  for (int i = 0; i < 4; ++i) {
    // Rows are 32 pixels apart: i = 2 gives top 76, and its label is drawn at 80.
    int top = 12 + 32 * i;
    label(dirs, 16, top + 4, captions[i]);
    *fields[i] = new ui::Edit(this, dirs, names[i]);
    (*fields[i])->SetBounds(80, top, 280, 24);
    *browsers[i] = new ui::SpeedButton(this, dirs, "Browse" + std::to_string(i + 1));
    (*browsers[i])->SetBounds(364, top, 25, 24);
    (*browsers[i])->SetCaption("...");
  }
  DefaultDocCheckbox = check(dirs, "DefaultDocCheckbox", 144, "Send Default Document");
  DefaultDoc = new ui::Edit(this, dirs, "DefaultDoc");
  DefaultDoc->SetBounds(16, 168, 280, 24);
  BrowseDefaultDoc = button(dirs, "BrowseDefaultDoc", 302, 168, "Browse...");
  OpenDialog1 = new ui::OpenDialog(this, "OpenDialog1");
  OpenDialog1->SetTitle("Browse");
  OpenDialog1->SetFilter("HTML Documents|*.htm;*.html|Images|*.gif;*.jpg|All Documents|*.*");

  struct GridPage {
    int page;
    ui::StringGrid** grid;
    ui::Button** edit;
    ui::Button** add;
    ui::Button** del;
    const char* prefix;
  } grids[] = {{2, &IncludeList, &IncludeEdit, &IncludeAdd, &IncludeDelete, "Include"},
               {3, &AliasList, &AliasEdit, &AliasAdd, &AliasDelete, "Alias"},
               {4, &MimeList, &MimeEdit, &MimeAdd, &MimeDelete, "Mime"}};
  for (const GridPage& g : grids) {
    ui::Page* page = Notebook->GetPage(g.page);
    std::string prefix = g.prefix;
    *g.grid = new ui::StringGrid(this, page, prefix + "List");
    (*g.grid)->SetBounds(8, 8, 300, 220);
    (*g.grid)->SetColCount(2);
    (*g.grid)->SetRowCount(1);
    (*g.grid)->SetFixedCols(0);
    (*g.grid)->SetOptions(ui::goFixedVertLine | ui::goFixedHorzLine | ui::goVertLine | ui::goHorzLine |
                          ui::goRowSelect | ui::goColSizing);
    (*g.grid)->SetColWidth(0, 120);
    *g.edit = button(page, (prefix + "Edit").c_str(), 318, 8, "&Edit ...");
    *g.add = button(page, (prefix + "Add").c_str(), 318, 40, "&Add ...");
    *g.del = button(page, (prefix + "Delete").c_str(), 318, 72, "&Delete");
  }

  ui::Page* log = Notebook->GetPage(5);
  DoAccess = check(log, "DoAccess", 16, "Access Log");
  DoReferer = check(log, "DoReferer", 40, "Referer Log");
  DoBrowser = check(log, "DoBrowser", 64, "Browser Log");
  DoScreen = check(log, "DoScreen", 88, "On-Screen Log");

  // The handlers, once the design values stand.
  Bind(OnCreate, this, &TSettingsForm::FormCreate);
  Bind(OnShow, this, &TSettingsForm::FormShow);
  Bind(OnHide, this, &TSettingsForm::FormHide);
  OnClose = [this](ui::Component& sender, ui::CloseAction& action) { FormClose(sender, action); };
  Bind(OnDestroy, this, &TSettingsForm::FormDestroy);
  Bind(IncludeAdd->OnClick, this, &TSettingsForm::IncludeAddClick);
  Bind(IncludeEdit->OnClick, this, &TSettingsForm::IncludeEditClick);
  Bind(IncludeDelete->OnClick, this, &TSettingsForm::IncludeDeleteClick);
  Bind(IncludeList->OnDblClick, this, &TSettingsForm::IncludeListDblClick);
  Bind(AliasAdd->OnClick, this, &TSettingsForm::AliasAddClick);
  Bind(AliasEdit->OnClick, this, &TSettingsForm::AliasEditClick);
  Bind(AliasDelete->OnClick, this, &TSettingsForm::AliasDeleteClick);
  Bind(AliasList->OnDblClick, this, &TSettingsForm::AliasListDblClick);
  Bind(MimeAdd->OnClick, this, &TSettingsForm::MimeAddClick);
  Bind(MimeEdit->OnClick, this, &TSettingsForm::MimeEditClick);
  Bind(MimeDelete->OnClick, this, &TSettingsForm::MimeDeleteClick);
  Bind(MimeList->OnDblClick, this, &TSettingsForm::MimeListDblClick);
  // One handler serves all four buttons and tells them apart by the sender's name.
  for (ui::SpeedButton* b : {Browse1, Browse2, Browse3, Browse4}) Bind(b->OnClick, this, &TSettingsForm::Browse1Click);
  Bind(BrowseDefaultDoc->OnClick, this, &TSettingsForm::Browse2Click);
  Bind(Button1->OnClick, this, &TSettingsForm::OKButtonClick);
  Bind(DefaultDocCheckbox->OnClick, this, &TSettingsForm::DefaultDocCheckboxClick);
}

TSettingsForm::~TSettingsForm() {
  if (SettingsForm == this) SettingsForm = nullptr;
}

// ---------------------------------------------------------------------------
// Creation, showing, hiding

void TSettingsForm::FormCreate(ui::Component&) {
  // Empties the lists once. Column 1 is widened to whatever column 0 (120) and two grid lines
  // leave of the grid's client width, and row 0 gets the titles.
  Includes.Clear();
  Aliases.Clear();
  MimeTypes.Clear();
  const char* titles[][2] = {{"Token", "Replace"}, {"Alias", "Replace"}, {"Mime Type", "Extension"}};
  ui::StringGrid* all[] = {IncludeList, AliasList, MimeList};
  for (int i = 0; i < 3; ++i) {
    ui::StringGrid* g = all[i];
    g->SetColWidth(1, g->ClientWidth() - g->ColWidth(0) - 2 * g->GridLineWidth());
    g->SetCell(0, 0, titles[i][0]);
    g->SetCell(1, 0, titles[i][1]);
  }
  Notebook->SetPageIndex(kPageNetwork);
}

void TSettingsForm::FormShow(ui::Component&) {
  namespace d = settings::dialog;
  using settings::kDirectories, settings::kNetwork, settings::kLog;
  // Every value falls back to the dialog's own default from settings::dialog when the key is
  // missing.
  AddressEdit->SetText(ConfigIni->ReadString(kNetwork, settings::kAddress, d::kAddress));
  PortEdit->SetText(std::to_string(ConfigIni->ReadInteger(kNetwork, settings::kPort, d::kPort)));
  SocketsEdit->SetValue(ConfigIni->ReadInteger(kNetwork, settings::kMaxSockets, d::kMaxSockets));
  BacklogEdit->SetValue(ConfigIni->ReadInteger(kNetwork, settings::kBacklog, d::kBacklog));
  IgnoreClose->SetChecked(ConfigIni->ReadBool(kNetwork, settings::kIgnoreClose, d::kIgnoreClose));

  HomeDir->SetText(ConfigIni->ReadString(kDirectories, settings::kHomeDir, d::HomeDir()));
  TempDir->SetText(ConfigIni->ReadString(kDirectories, settings::kTempDir, d::TempDir()));
  MapsDir->SetText(ConfigIni->ReadString(kDirectories, settings::kMapsDir, d::MapsDir()));
  LogsDir->SetText(ConfigIni->ReadString(kDirectories, settings::kLogsDir, d::LogsDir()));
  DefaultDocCheckbox->SetChecked(ConfigIni->ReadBool(kDirectories, settings::kUseDefaultDoc, d::kUseDefaultDoc));
  DefaultDoc->SetText(ConfigIni->ReadString(kDirectories, settings::kDefaultDoc, d::kDefaultDoc));
  // Calling the checkbox handler directly brings DefaultDoc and its button to the checked state
  // just read.
  DefaultDocCheckboxClick(*DefaultDocCheckbox);

  DoAccess->SetChecked(ConfigIni->ReadBool(kLog, settings::kDoAccess, d::kDoAccess));
  DoReferer->SetChecked(ConfigIni->ReadBool(kLog, settings::kDoReferer, d::kDoReferer));
  DoBrowser->SetChecked(ConfigIni->ReadBool(kLog, settings::kDoBrowser, d::kDoBrowser));
  DoScreen->SetChecked(ConfigIni->ReadBool(kLog, settings::kLocal, d::kLocal));

  // Entries are added to what the lists already hold rather than replacing it; Add drops only
  // exact repeats.
  for (const auto& [name, value] : ConfigIni->ReadSectionValues(settings::kIncludes)) Includes.Add(name + "=" + value);
  for (const auto& [name, value] : ConfigIni->ReadSectionValues(settings::kAliases)) Aliases.Add(name + "=" + value);
  // MIME.INI holds extension=type, and the list stores type=extension.
  for (const auto& [ext, type] : MimeIni->ReadSectionValues(settings::kMimeTypes)) MimeTypes.Add(type + "=" + ext);

  // The type box offers each kDefaultTypes key whose value starts with '1', once each.
  if (IncludeForm) {
    ui::ComboBox* box = IncludeForm->MimeBox;
    box->Clear();
    for (const auto& [type, flag] : MimeIni->ReadSectionValues(settings::kDefaultTypes))
      if (flag[0] == '1' && box->IndexOf(type) < 0) box->Add(type);
  }

  // Grids are refilled from the lists; the grids, not the lists, are what FormHide saves.
  FillIncludeGrid();
  FillAliasGrid();
  FillMimeGrid();
}

int32_t TSettingsForm::NumberOf(const ui::Edit* field) const {
  // Only Port has a range; the other fields need only parse as an integer.
  if (field == PortEdit) return ui::StrToIntRange(field->Text(), 1, 65535, "Port");
  return ui::StrToInt(field->Text());
}

ui::Edit* TSettingsForm::BadNumberField() const {
  // Port, Sockets, Backlog in that order; the first that throws is returned.
  for (ui::Edit* field : std::initializer_list<ui::Edit*>{PortEdit, SocketsEdit, BacklogEdit}) {
    try {
      NumberOf(field);
    } catch (const std::runtime_error&) {
      return field;
    }
  }
  return nullptr;
}

void TSettingsForm::FormClose(ui::Component&, ui::CloseAction& action) {
  ui::Edit* bad = BadNumberField();
  if (!bad) return;
  // CloseAction::None keeps the dialog open; the loop then shows the page whose child the bad
  // field is.
  action = ui::CloseAction::None;
  for (int i = 0; i < Notebook->PageCount(); ++i)
    if (bad->Parent() == Notebook->GetPage(i)) Notebook->SetPageIndex(i);
  if (bad->CanFocus()) bad->SetFocus();
  // NumberOf throws again here, and Guarded shows that message.
  ui::Guarded([this, bad] { NumberOf(bad); });  // the message of the bad number
}

void TSettingsForm::FormHide(ui::Component&) {
  // Only a hiding that no close asked for (the program ending) comes here
  // with a bad number: it is reported, and nothing is written.
  const int32_t port = NumberOf(PortEdit);
  const int32_t sockets = NumberOf(SocketsEdit);
  const int32_t backlog = NumberOf(BacklogEdit);
  for (ui::Edit* dir : {HomeDir, TempDir, MapsDir, LogsDir}) {
    const std::string& text = dir->Text();
    // A directory not ending in "/" or "\" gets "/" added, in the field too: "/srv/www" becomes
    // "/srv/www/". An empty field stays empty.
    if (!text.empty() && text.back() != '/' && text.back() != '\\') dir->SetText(text + "/");
  }
  // Both files in one edit: all of it is written, or nothing.
  using settings::kDirectories, settings::kNetwork, settings::kLog;
  // Changes are collected in IniChanges objects and go to disk only in WriteIniFiles.
  platform::IniChanges config(*ConfigIni);
  config.WriteString(kNetwork, settings::kAddress, AddressEdit->Text());
  config.WriteInteger(kNetwork, settings::kPort, port);
  config.WriteInteger(kNetwork, settings::kMaxSockets, sockets);
  config.WriteInteger(kNetwork, settings::kBacklog, backlog);
  config.WriteBool(kNetwork, settings::kIgnoreClose, IgnoreClose->Checked());

  config.WriteString(kDirectories, settings::kHomeDir, HomeDir->Text());
  config.WriteString(kDirectories, settings::kTempDir, TempDir->Text());
  config.WriteString(kDirectories, settings::kMapsDir, MapsDir->Text());
  config.WriteString(kDirectories, settings::kLogsDir, LogsDir->Text());
  config.WriteBool(kDirectories, settings::kUseDefaultDoc, DefaultDocCheckbox->Checked());
  config.WriteString(kDirectories, settings::kDefaultDoc, DefaultDoc->Text());

  config.WriteBool(kLog, settings::kDoAccess, DoAccess->Checked());
  config.WriteBool(kLog, settings::kDoReferer, DoReferer->Checked());
  config.WriteBool(kLog, settings::kDoBrowser, DoBrowser->Checked());
  config.WriteBool(kLog, settings::kLocal, DoScreen->Checked());

  // Include and alias keys come from column 0.
  config.ReplaceSection(settings::kIncludes, GridPairs(*IncludeList, 0));
  config.ReplaceSection(settings::kAliases, GridPairs(*AliasList, 0));
  platform::IniChanges mime(*MimeIni);
  // MIME keys come from column 1 (the extension), so the file gets extension=type back.
  mime.ReplaceSection(settings::kMimeTypes, GridPairs(*MimeList, 1));
  // Both edit sets are passed together, so the two files are written as one edit.
  platform::WriteIniFiles({config, mime});
}

void TSettingsForm::FormDestroy(ui::Component&) {
  // The lists are emptied when the form is destroyed, as FormCreate does at the start.
  Includes.Clear();
  Aliases.Clear();
  MimeTypes.Clear();
}

void TSettingsForm::OKButtonClick(ui::Component&) { Close(); }

void TSettingsForm::DefaultDocCheckboxClick(ui::Component&) {
  // The document field and its Browse button are usable only while the checkbox is checked.
  DefaultDoc->SetEnabled(DefaultDocCheckbox->Checked());
  BrowseDefaultDoc->SetEnabled(DefaultDocCheckbox->Checked());
}

// ---------------------------------------------------------------------------
// Browsing

void TSettingsForm::Browse1Click(ui::Component& sender) {
  // The sender's name is upper-cased before matching, and a sender that is not one of the four
  // browse buttons does nothing.
  std::string name = ui::UpperCase(sender.Name());
  ui::Edit* field = name == "BROWSE1"   ? HomeDir
                    : name == "BROWSE2" ? TempDir
                    : name == "BROWSE3" ? MapsDir
                    : name == "BROWSE4" ? LogsDir
                                        : nullptr;
  if (!field) return;
  // The current directory is saved and put back after the directory dialog. A failure to restore
  // it throws with errno in the message, even when a directory was chosen.
  std::string saved = platform::GetCurrentDir();
  std::string dir = field->Text();
  bool chosen = ui::SelectDirectory(dir, {.allow_create = true, .perform_create = true, .prompt = true});
  if (chosen) field->SetText(dir);
  if (!platform::SetCurrentDir(saved)) throw std::runtime_error("I/O error " + std::to_string(errno));
}

void TSettingsForm::Browse2Click(ui::Component&) {
  // The file dialog starts in the Home directory, and DefaultDoc gets the file name exactly as the
  // dialog returns it.
  OpenDialog1->SetInitialDir(HomeDir->Text());
  if (OpenDialog1->Execute()) DefaultDoc->SetText(OpenDialog1->FileName());
}

// ---------------------------------------------------------------------------
// The entry lists

void TSettingsForm::FillGrid(const EntryKind& kind) {
  const std::vector<std::string>& texts = kind.list->Texts();
  ui::StringGrid* grid = kind.grid;
  // One row for each entry plus the title row, which is then fixed.
  grid->SetRowCount(static_cast<int>(texts.size()) + 1);
  grid->SetFixedRows(1);
  for (size_t i = 0; i < texts.size(); ++i) {
    // Each text is cut to kEntryTextMax bytes on a UTF-8 character boundary and split at its first
    // "=": "FOOTER=footer.htm" gives "FOOTER" | "footer.htm". A text with no "=" leaves column 1
    // empty.
    std::string text = texts[i].substr(0, platform::utf8::FitBytes(texts[i], kEntryTextMax));
    size_t eq = text.find('=');
    int row = static_cast<int>(i) + 1;
    grid->SetCell(0, row, text.substr(0, eq));
    grid->SetCell(1, row, eq == std::string::npos ? std::string() : text.substr(eq + 1));
  }
}

void TSettingsForm::FillIncludeGrid() { FillGrid(Kind(0)); }
void TSettingsForm::FillAliasGrid() { FillGrid(Kind(1)); }
void TSettingsForm::FillMimeGrid() { FillGrid(Kind(2)); }

// Shows the entry dialog, set up by the caller, in the form the list needs
// (the keys of the rows other than `row` refused), and gives it back in its
// text form. The entry's text when it returned OK
// with both fields filled; empty otherwise.
std::string TSettingsForm::AskEntry(const EntryKind& kind, const std::string& caption, int row) {
  TIncludeForm* dialog = IncludeForm;
  // Keys come from the key column of every row except `row`; an add passes 0, the title row, which
  // the loop never visits, so all rows are refused.
  dialog->OtherKeys.clear();
  for (int r = 1; r < kind.grid->RowCount(); ++r)
    if (r != row) dialog->OtherKeys.push_back(kind.grid->Cell(kind.mime ? 1 : 0, r));
  dialog->Label1->SetCaption(kind.first_label);
  dialog->Label2->SetCaption(kind.second_label);
  dialog->SetCaption(caption);
  int result;
  try {
    result = dialog->ShowModal();
  } catch (...) {
    // The dialog goes back to its text form whether ShowModal returns or throws.
    dialog->SetTypeForm(false);
    throw;
  }
  dialog->SetTypeForm(false);
  std::string first = dialog->TokenEdit->Text();
  std::string second = kind.mime ? dialog->MimeBox->Text() : dialog->ReplaceEdit->Text();
  if (result != ui::mrOk || first.empty() || second.empty()) return {};
  // Cancel or an empty field gives "". A MIME entry with extension "htm" and type "text/html"
  // comes back as "text/html=htm".
  return kind.mime ? second + "=" + first : first + "=" + second;
}

void TSettingsForm::AddEntry(const EntryKind& kind) {
  TIncludeForm* dialog = IncludeForm;
  if (!dialog) return;
  // Both text fields are cleared; in MIME mode the type box starts on its first item.
  dialog->TokenEdit->SetText("");
  dialog->ReplaceEdit->SetText("");
  if (kind.mime) {
    dialog->SetTypeForm(true);
    dialog->MimeBox->SetItemIndex(0);
  }
  std::string text = AskEntry(kind, kind.add_caption, 0);
  if (text.empty()) return;
  kind.list->Add(text);
  FillGrid(kind);
}

void TSettingsForm::EditEntry(const EntryKind& kind) {
  TIncludeForm* dialog = IncludeForm;
  if (!dialog || kind.list->Count() == 0) return;
  // The grid's selected row r shows list entry r-1, since FillGrid writes the list in order after
  // the title row.
  int r = kind.grid->Row();
  if (kind.mime) {
    dialog->TokenEdit->SetText(kind.grid->Cell(1, r));
    dialog->SetTypeForm(true);
    dialog->MimeBox->SetItemIndex(dialog->MimeBox->IndexOf(kind.grid->Cell(0, r)));
  } else {
    dialog->TokenEdit->SetText(kind.grid->Cell(0, r));
    dialog->ReplaceEdit->SetText(kind.grid->Cell(1, r));
  }
  std::string text = AskEntry(kind, kind.edit_caption, r);
  if (text.empty()) return;
  // The old text is removed and the new one added, so Add places it in sorted order again.
  kind.list->Delete(r - 1);
  kind.list->Add(text);
  FillGrid(kind);
}

void TSettingsForm::DeleteEntry(const EntryKind& kind) {
  // Nothing to delete when the list is empty.
  if (kind.list->Count() == 0) return;
  int r = kind.grid->Row();
  std::string key = kind.grid->Cell(kind.mime ? 1 : 0, r);
  // The question ends with the row's key: "Delete Mime Type for extension htm?". Only Yes deletes.
  if (ui::MessageDlg(kind.question + key + "?", platform::MsgKind::Confirmation, platform::MsgButtons::YesNo) !=
      platform::IDYES)
    return;
  kind.list->Delete(r - 1);
  FillGrid(kind);
}

void TSettingsForm::IncludeAddClick(ui::Component&) { AddEntry(Kind(0)); }
void TSettingsForm::IncludeEditClick(ui::Component&) { EditEntry(Kind(0)); }
void TSettingsForm::IncludeDeleteClick(ui::Component&) { DeleteEntry(Kind(0)); }
// A double-click does what the Edit button does.
void TSettingsForm::IncludeListDblClick(ui::Component& sender) { IncludeEditClick(sender); }
void TSettingsForm::AliasAddClick(ui::Component&) { AddEntry(Kind(1)); }
void TSettingsForm::AliasEditClick(ui::Component&) { EditEntry(Kind(1)); }
void TSettingsForm::AliasDeleteClick(ui::Component&) { DeleteEntry(Kind(1)); }
void TSettingsForm::AliasListDblClick(ui::Component& sender) { AliasEditClick(sender); }
void TSettingsForm::MimeAddClick(ui::Component&) { AddEntry(Kind(2)); }
void TSettingsForm::MimeEditClick(ui::Component&) { EditEntry(Kind(2)); }
void TSettingsForm::MimeDeleteClick(ui::Component&) { DeleteEntry(Kind(2)); }
void TSettingsForm::MimeListDblClick(ui::Component& sender) { MimeEditClick(sender); }
