/*
 * The server console's main window: it builds its controls in code, binds their events to member
 * handlers and connects the HTTP engine's callbacks to the log memo, the connection grid and the
 * extension grid. The constructor builds the controls, then binds the handlers, then links the
 * engine. FormCreate reads the settings, starts Winsock and loads the saved statistics, and
 * FormShow may start the server. Start copies the network and directory settings into HTTP, opens
 * the security store and listens. Stop and exit both end in ExitMenuClick, which defers itself
 * while a stop or a nested socket pump is running. Timers sample connections and realm users and
 * save the statistics, and SocketState.StopAccepting turns that sampling and saving off.
 */
#include "console/app.h"

#include <algorithm>
#include <exception>

#include "console/about.h"
#include "console/stopserver.h"
#include "foundation/securitystore.h"
#include "foundation/serverconfig.h"
#include "foundation/settings.h"
#include "interface/tandrel.h"
#include "platform/crossproc.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/msgloop.h"
#include "platform/registry.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "server/accesslog.h"
#include "server/eventcounters.h"
#include "server/extcache.h"
#include "server/wsock.h"

namespace ui = platform::ui;

// The destructor sets this back to null only when it still points at the instance being destroyed.
TApp* App = nullptr;
TStopServerForm* StopServerForm = nullptr;
TAbout* AboutBox = nullptr;
TAbout* Splash = nullptr;
// ShowExtensionRow holds this while it reads an extension's info and writes that extension's grid
// row.
std::mutex ExtensionListLock;

namespace {

// FormCreate writes the window handle, as decimal text under "MessageHandle", to this key.
constexpr char kRegistryPath[] = "\\Software\\Ortelune Software\\Halvorine";
// A relative file name. The statistics are loaded from it at creation and saved by SaveStatTimer
// and at exit, and leftovers of an earlier save are removed before loading.
constexpr char kStatsFile[] = "STATS.DAT";
// Must match the five pages added in BuildComponents. TabSetChange ignores tab indices outside
// 0..4.
constexpr int kNotebookPages = 5;
// Finishes an exit that was asked for inside an event. In the range the
// nested pump and the modal loops of event handlers hold back, so it is
// taken only once the event is over: after a completion message, which the
// socket layer does not follow with the exit as it does after a socket
// message.
constexpr platform::UINT WM_FINISH_EXIT = platform::WM_USER + 9;

std::string Decimal(int64_t n) { return std::to_string(n); }

// Turns a member function pointer into a NotifyEvent that calls it on app, so app must outlive the
// control that owns the event.
template <class F>
void Bind(ui::NotifyEvent& event, TApp* app, F method) {
  event = [app, method](ui::Component& sender) { (app->*method)(sender); };
}

}  // namespace

// The engine's events go to the socket handlers; they show in the log
// window, the connection list and the tool bar.
TSocketEventViews TApp::EventViews() {
  // Each view captures this. ShowPeer writes column 1 ("From") of the row whose number is the
  // slot.
  TSocketEventViews views;
  views.LogEvent = [this](int32_t slot, int32_t socket, std::string_view text) { LogEvent(slot, socket, text); };
  views.ShowPeer = [this](int32_t slot, std::string_view peer) { ConnectionList->SetCell(1, slot, std::string(peer)); };
  views.ShowTotalConnections = [this](int32_t total) { Label1->SetCaption(Decimal(total)); };
  views.ShowProgress = [this](int32_t slot) { ShowProgress(slot); };
  return views;
}

// HTTP is created in the initializer list, and SocketState and events_ are built from it, so all
// three exist before any control does.
TApp::TApp(ui::Component* owner)
    : ui::Form(owner, "App"), HTTP(new THTTP), SocketState(HTTP->Console), events_(*HTTP, SocketState, EventViews()) {
  BuildComponents();
}

TApp::~TApp() {
  // The engine goes before the forms' controls; its slots may still be
  // open when the program ends without an exit (a failed start-up), and
  // closing them no longer reaches this window.
  HTTP->Console.ExitCommand = nullptr;
  // Both callbacks point into this form, and the engine's deletion below must not reach them.
  HTTP->Console.ClearConnectionRow = nullptr;
  delete HTTP;
  HTTP = nullptr;
  // Another instance held in App is left alone.
  if (App == this) App = nullptr;
}

void TApp::BuildComponents() {
  SetCaption("Halvorine");
  SetPosition(ui::FormPosition::Default);
  SetFont(ui::Font{"System", 10});

  Panel = new ui::Panel(this, this, "Panel");
  Panel->SetAlign(ui::Align::Top);
  Panel->SetHeight(29);
  StartButton = new ui::SpeedButton(this, Panel, "StartButton");
  StartButton->SetBounds(2, 2, 25, 25);
  StartButton->SetHint("Start Server");
  StartButton->SetGlyph("start", 2);
  StopButton = new ui::SpeedButton(this, Panel, "StopButton");
  StopButton->SetBounds(28, 2, 25, 25);
  StopButton->SetHint("Stop Server");
  SettingsButton = new ui::SpeedButton(this, Panel, "SettingsButton");
  SettingsButton->SetBounds(60, 2, 25, 25);
  SettingsButton->SetHint("Settings");

  TabSet = new ui::TabSet(this, this, "TabSet");
  TabSet->SetAlign(ui::Align::Bottom);
  TabSet->SetHeight(21);
  TabSet->SetFont(ui::Font{"MS Sans Serif", 8});
  Notebook = new ui::Notebook(this, this, "Notebook");
  Notebook->SetAlign(ui::Align::Client);
  // The order fixes the page indices used below: 0 holds the memo, 1 the connection grid, 2 the
  // extension grid and 3 the statistics boxes.
  for (const char* page : {"Log", "Connection List", "Applications", "Stats", "Resources"}) Notebook->AddPage(page);

  Memo = new ui::Memo(this, Notebook->GetPage(0), "Memo");
  Memo->SetReadOnly(true);
  Memo->SetScrollBars(ui::ScrollBars::Both);
  Memo->SetWordWrap(false);

  ConnectionList = new ui::StringGrid(this, Notebook->GetPage(1), "ConnectionList");
  ConnectionList->SetDefaultColWidth(200);
  ConnectionList->SetDefaultRowHeight(20);
  ConnectionList->SetOptions(ui::goRowSelect | ui::goColSizing | ui::goColMoving | ui::goFixedHorzLine |
                             ui::goVertLine);

  DLLList = new ui::StringGrid(this, Notebook->GetPage(2), "DLLList");
  DLLList->SetDefaultColWidth(100);
  DLLList->SetDefaultRowHeight(20);
  DLLList->SetOptions(ui::goRowSelect | ui::goColSizing | ui::goColMoving | ui::goFixedVertLine |
                      ui::goFixedHorzLine | ui::goVertLine | ui::goHorzLine);
  DLLList->SetScrollBars(ui::StringGrid::Bars::Vertical);

  Timer = new ui::Timer(this, "Timer");
  // 60000 ms is one tick per minute, handled by TimerTimer.
  Timer->SetInterval(60000);

  AboutButton = new ui::SpeedButton(this, Panel, "AboutButton");
  AboutButton->SetBounds(88, 2, 25, 25);
  Label1 = new ui::Label(this, Panel, "Label1");
  Label1->SetAlignment(ui::Alignment::Right);
  Label1->SetBounds(340, 8, 80, 13);
  Label1->SetCaption("0");

  BuildMenusAndStatControls();
  BuildPages();
  SetClientSize(427, 362);

  // The handlers, once the design values stand.
  BindHandlers();
  // Last, so every control the engine's views write to already exists.
  LinkEngine();
}

void TApp::BuildMenusAndStatControls() {
  MainMenu = new ui::MainMenu(this, "MainMenu");
  ServerMenu = new ui::MenuItem(this, &MainMenu->Items(), "ServerMenu", "&Server");
  ServerStatusMenu = new ui::MenuItem(this, ServerMenu, "ServerStatusMenu", "&Start");
  N1 = new ui::MenuItem(this, ServerMenu, "N1", "-");
  ClearLog1 = new ui::MenuItem(this, ServerMenu, "ClearLog1", "Clear Log Window");
  CycleLogFile = new ui::MenuItem(this, ServerMenu, "CycleLogFile", "Cycle Log File");
  Preferences1 = new ui::MenuItem(this, ServerMenu, "Preferences1", "&Properties...");
  AboutMenu = new ui::MenuItem(this, ServerMenu, "AboutMenu", "&About...");
  N2 = new ui::MenuItem(this, ServerMenu, "N2", "-");
  ExitMenu = new ui::MenuItem(this, ServerMenu, "ExitMenu", "E&xit");
  SetMenu(MainMenu);

  DLLMenu = new ui::PopupMenu(this, "DLLMenu");
  UnloadDLL = new ui::MenuItem(this, &DLLMenu->Items(), "UnloadDLL", "Unload");
  DLLList->SetPopupMenu(DLLMenu);

  StatBox = new ui::ComboBox(this, Notebook->GetPage(3), "StatBox");
  StatBox->SetBounds(40, 5, 145, 24);
  StatBox->SetItems({"Total Hits", "Total Logins", "Avg Connections", "Avg Users"});
  TimeBox = new ui::ComboBox(this, Notebook->GetPage(3), "TimeBox");
  TimeBox->SetBounds(200, 5, 145, 24);
  TimeBox->SetItems({"1 Minute", "20 Minutes", "3 Hours", "1 Day"});

  StatTimer = new ui::Timer(this, "StatTimer");
  // Starts off. A successful start or EnableTimers turns it on, and it then samples every 500 ms.
  // SaveStatTimer saves every 300000 ms, which is five minutes.
  StatTimer->SetEnabled(false);
  StatTimer->SetInterval(500);
  SaveStatTimer = new ui::Timer(this, "SaveStatTimer");
  SaveStatTimer->SetInterval(300000);
}

void TApp::BindHandlers() {
  Bind(StartButton->OnClick, this, &TApp::StartButtonClick);
  Bind(StopButton->OnClick, this, &TApp::StopButtonClick);
  Bind(SettingsButton->OnClick, this, &TApp::SettingsButtonClick);
  Bind(AboutButton->OnClick, this, &TApp::AboutButtonClick);
  Bind(ServerStatusMenu->OnClick, this, &TApp::ServerStatusMenuClick);
  Bind(ClearLog1->OnClick, this, &TApp::ClearLog1Click);
  Bind(CycleLogFile->OnClick, this, &TApp::CycleLogFileClick);
  Bind(Preferences1->OnClick, this, &TApp::SettingsButtonClick);
  Bind(AboutMenu->OnClick, this, &TApp::AboutButtonClick);
  Bind(ExitMenu->OnClick, this, &TApp::ExitMenuClick);
  Bind(ConnectionList->OnDblClick, this, &TApp::ConnectionListDblClick);
  Bind(UnloadDLL->OnClick, this, &TApp::UnloadDLLClick);
  Bind(StatBox->OnChange, this, &TApp::StatBoxChange);
  // Both boxes share one handler, so a change to either refreshes the same view.
  Bind(TimeBox->OnChange, this, &TApp::StatBoxChange);
  Bind(OnResize, this, &TApp::FormResize);
  // TabSet's event also carries an index and an allow flag, so it cannot go through Bind.
  TabSet->OnChange = [this](ui::Component& sender, int index, bool& allow) { TabSetChange(sender, index, allow); };
  Timer->SetOnTimer([this](ui::Component& sender) { TimerTimer(sender); });
  StatTimer->SetOnTimer([this](ui::Component& sender) { StatTimerTimer(sender); });
  SaveStatTimer->SetOnTimer([this](ui::Component& sender) { SaveStatTimerTimer(sender); });
  Bind(OnCreate, this, &TApp::FormCreate);
  Bind(OnShow, this, &TApp::FormShow);
  OnClose = [this](ui::Component& sender, ui::CloseAction& action) { FormClose(sender, action); };
  // Another program that read the handle from the registry can send this message to ask for a log
  // cycle.
  SetMessageHandler(platform::kCycleLogsMessage, [this](const platform::MSG&) { CycleLogFileClick(*this); });
  // ExitPending is checked again here, because a start (StartServer clears the flag) or an exit
  // that already finished makes the posted message do nothing.
  SetMessageHandler(WM_FINISH_EXIT, [this](const platform::MSG&) {
    if (SocketState.ExitPending) ExitMenuClick(*this);
  });
}

void TApp::LinkEngine() {
  events_.Bind();
  BindStatHistories(*HTTP, HistoryHits, HistoryLogins);
  // The interface library reads the engine through HTTP; the engine's
  // start and stop switch the timers.
  HTTP->ConsoleField = &HTTP;
  // The engine calls this on start and stop to switch all three timers together.
  HTTP->TimersProc = [this](bool on) { EnableTimers(on); };
  // Access log errors go to the log window with slot 0, which shows no peer.
  HTTP->AccessLog.OnError = [this](const std::string& text) { LogEvent(0, 0, text); };
  HTTP->Console.ExitCommand = [this] { ExitMenuClick(*this); };
  HTTP->Console.ClearConnectionRow = [this](int32_t slot) { ClearConnectionRow(slot); };
}

// ---------------------------------------------------------------------------
// Creation, first showing, closing

void TApp::FormCreate(ui::Component&) {
  // Other programs find the window here to ask for a log cycle. The channel
  // is opened first, so the handle written is one that answers.
  platform::EnableExternalMessages(Handle());
  // If the key cannot be opened, nothing is written and creation goes on.
  if (auto key = platform::RegistryKey::Open(kRegistryPath, true)) key->WriteString("MessageHandle", Decimal(Handle()));

  SetCaption(kStoppedCaption);
  // -1 differs from any non-negative connection count, so the first LogEvent rewrites the caption.
  ShownActiveCount = -1;

  TabSet->SetTabs(Notebook->PageNames());
  TabSet->SetTabIndex(0);
  StatBox->SetItemIndex(0);
  TimeBox->SetItemIndex(0);

  SetUpGrids();
  // Runs after the tabs are set to index 0 above, so the saved page replaces that default.
  RestoreWindowSettings();

  AddLogLine("Starting Winsock.");
  // A failure is only logged here. StartButtonClick later refuses to start when WinsockStarted is
  // false.
  if (WinsockStartup()) {
    AddLogLine(WinsockDescription());
    AddLogLine(WinsockSystemStatus());
  } else {
    AddLogLine("WinSock not loaded.");
  }

  ServerStatusMenu->SetCaption("Start");

  LoadStatistics();

  FirstShow = true;
  // The largest int32 value, so that the first value compared against it becomes the minimum.
  MinAllocated = 2147483647;
  MaxAllocated = 0;
  SocketState.TotalConnections = 0;
}

void TApp::SetUpGrids() {
  namespace mw = settings::mainwindow;
  int32_t sockets = ConfigIni->ReadInteger(settings::kNetwork, settings::kMaxSockets, mw::kMaxSockets);
  // The setting is kept within 0..kMaxSlots. Row 0 holds the titles and row r stands for slot r,
  // so with 10 sockets there are 11 rows.
  sockets = std::clamp<int32_t>(sockets, 0, kMaxSlots);
  ConnectionList->SetColCount(5);
  ConnectionList->SetRowCount(sockets + 1);
  const char* connection_titles[] = {"", "From", "Command", "Request", "Completed"};
  const int connection_widths[] = {20, 120, 80, 300, 80};
  for (int c = 0; c < 5; ++c) {
    ConnectionList->SetCell(c, 0, connection_titles[c]);
    ConnectionList->SetColWidth(c, connection_widths[c]);
  }
  for (int r = 1; r <= sockets; ++r) ConnectionList->SetCell(0, r, Decimal(r));

  DLLList->SetColCount(5);
  // One row per extension cache entry, and the entry number is the row.
  DLLList->SetRowCount(kExtensionCacheSize + 1);
  const char* dll_titles[] = {"", "Name", "Usage", "Hits", "Threads"};
  const int dll_widths[] = {20, 120, 60, 60, 60};
  for (int c = 0; c < 5; ++c) {
    DLLList->SetCell(c, 0, dll_titles[c]);
    DLLList->SetColWidth(c, dll_widths[c]);
  }
  for (int r = 1; r <= kExtensionCacheSize; ++r) DLLList->SetCell(0, r, Decimal(r));
}

void TApp::RestoreWindowSettings() {
  namespace mw = settings::mainwindow;
  // The tab set is then made to follow whatever page the notebook accepted.
  Notebook->SetPageIndex(ConfigIni->ReadInteger(settings::kGeneral, settings::kTab, mw::kTab));
  TabSet->SetTabIndex(Notebook->PageIndex());

  SocketState.LogToWindow = ConfigIni->ReadBool(settings::kLog, settings::kLocal, mw::kLocal);

  SetBounds(ConfigIni->ReadInteger(settings::kGeneral, settings::kWindowX, mw::kWindowX),
            ConfigIni->ReadInteger(settings::kGeneral, settings::kWindowY, mw::kWindowY),
            ConfigIni->ReadInteger(settings::kGeneral, settings::kWindowWidth, mw::kWindowWidth),
            ConfigIni->ReadInteger(settings::kGeneral, settings::kWindowHeight, mw::kWindowHeight));
  // Only the low byte counts. For example 0x101 gives 1, which is Maximized, and any value other
  // than 0, 1 or 2 leaves the state as it is.
  switch (ConfigIni->ReadInteger(settings::kGeneral, settings::kWindowState, mw::kWindowState) & 0xFF) {
    case 0: SetWindowState(ui::WindowState::Normal); break;
    case 1: SetWindowState(ui::WindowState::Maximized); break;
    case 2: SetWindowState(ui::WindowState::Minimized); break;
    default: break;
  }
}

// The statistics saved at the last exit.
void TApp::LoadStatistics() {
  // Done before reading, so the histories exist and are empty when there is no file or the file is
  // bad.
  InitConsoleHistories(HistoryHits, HistoryLogins, HistoryConnections, HistoryUsers);
  RemoveStatSaveLeftovers(kStatsFile);
  if (platform::FileExists(kStatsFile)) {
    // The same order that WriteStats saves with, so load and save agree on the file's layout.
    auto order = StatFileOrder(HistoryHits, HistoryLogins, HistoryConnections, HistoryUsers);
    TStatLoadResult loaded = LoadStatHistories(kStatsFile, order);
    if (loaded.Opened) CountEvent(evFilesOpened);
    if (loaded.Closed) CountEvent(evFilesClosed);
    // What was valid is kept; the rest starts empty.
    if (!loaded.Error.empty()) AddLogLine(std::string(kStatsFile) + ": " + loaded.Error);
  }
  // Refreshes the statistics view with the loaded data.
  StatBoxChange(*this);
}

void TApp::FormShow(ui::Component&) {
  // Only the first showing acts. Later showings, such as a restore from minimized, change nothing.
  if (!FirstShow) return;
  if (ConfigIni->ReadBool(settings::kGeneral, settings::kStartServer, settings::mainwindow::kStartServer))
    StartButtonClick(*this);
  // Released after the optional start, so the splash stays up while the server starts.
  if (Splash) Splash->ReleaseSplash();
  FirstShow = false;
}

// Closing the window takes the same path as the Exit menu. The close action is left untouched.
void TApp::FormClose(ui::Component&, ui::CloseAction&) { ExitMenuClick(*this); }

// ---------------------------------------------------------------------------
// Captions and the log window

void TApp::SetCaptionAndTitle(const std::string& text) {
  SetCaption(text);
  // The title is set only when an application object exists.
  if (ui::Application* app = ui::Application::Current()) app->SetTitle(text);
}

void TApp::AppendLine(std::string line) {
  Memo->BeginUpdate();
  while (Memo->Count() >= kLogWindowLines) Memo->Delete(0);
  // Only one trailing NUL is removed.
  if (!line.empty() && line.back() == '\0') line.pop_back();
  // The mirror reads the line before the memo takes it over.
  if (OnLogLine) OnLogLine(line);
  Memo->Add(std::move(line));
  Memo->EndUpdate();
}

void TApp::AddLogLine(std::string_view text) { AppendLine(std::string(text)); }

void TApp::LogEvent(int32_t slot, int32_t /*socket*/, std::string_view text) {
  if (SocketState.LogToWindow) {
    std::string_view peer;
    // The peer shows only for a slot from 1 to kMaxSlots whose connection exists and is connected,
    // and is cut to 16 characters. Slot 0 and any other slot give "[0,,<time>] text".
    if (slot != 0 && slot >= 1 && slot <= kMaxSlots && HTTP->Connections[slot] && HTTP->Connections[slot]->Connected)
      peer = HTTP->Connections[slot]->PeerAddress.view().substr(0, 16);
    // Put together in one block.
    std::string line;
    // The 32 bytes cover the brackets, the commas, the slot's digits and the time.
    line.reserve(32 + peer.size() + text.size());
    line += '[';
    line += Decimal(slot);
    line += ',';
    line += peer;
    line += ',';
    line += platform::FormatTime(platform::Now());
    line += "] ";
    line += text;
    AppendLine(std::move(line));
  }
  // The caption is checked even when window logging is off, so the connection count in it keeps up
  // either way.
  if (OpenConnections != ShownActiveCount) {
    std::string caption = "Halvorine (" + Decimal(OpenConnections) + ")";
    // Cut to kCaptionMax characters.
    if (caption.size() > kCaptionMax) caption.resize(kCaptionMax);
    SetCaptionAndTitle(caption);
    ShownActiveCount = OpenConnections;
  }
}

void TApp::ShowRequest(int32_t slot, std::string_view peer, uint8_t method, std::string_view url) {
  // Skips slots beyond the grid's rows or beyond the engine's MaxSockets.
  if (slot < 1 || slot >= ConnectionList->RowCount() || slot > HTTP->MaxSockets) return;
  const ShortString& user = HTTP->Requests[slot].User;
  static const char* const kMethods[] = {"GET", "HEAD", "POST"};
  // The row's texts at once. As in the log lines: no control byte of the
  // request reaches the screen.
  const std::string shown_method = method >= 1 && method <= 3 ? kMethods[method - 1] : ConnectionList->Cell(2, slot);
  // A logged-in user name is shown in place of the peer address.
  ConnectionList->SetCells(1, slot, {user.empty() ? peer : user.view(), shown_method, EscapeControlChars(url)});
  ShowProgress(slot);
}

void TApp::ShowProgress(int32_t slot) {
  if (slot < 1 || slot >= ConnectionList->RowCount() || slot > kMaxSlots || !HTTP->Connections[slot]) return;
  // A cell such as " 42%" loses its '%', and stoi skips the leading spaces, which gives 42. Text
  // that cannot be parsed gives -1, which forces a rewrite.
  std::string cell = ConnectionList->Cell(4, slot);
  int32_t shown = -1;
  if (!cell.empty()) {
    cell.pop_back();
    try {
      shown = std::stoi(cell);
    } catch (const std::exception&) {
      shown = -1;
    }
  }
  int32_t percent = HTTP->Connections[slot]->Percent;
  // The cell is written only when the percentage changed.
  if (shown == percent) return;
  // Padded to three characters, so 7 is shown as "  7%".
  ConnectionList->SetCell(4, slot, PadLeft(Decimal(percent), ' ', 3) + "%");
}

void TApp::ClearConnectionRow(int32_t slot) {
  // Row 0 holds the titles and is never cleared.
  if (slot <= 0 || slot >= ConnectionList->RowCount()) return;
  // Columns 1 to 4 are blanked. The slot number in column 0 stays.
  ConnectionList->SetCells(1, slot, {"", "", "", ""});
}

void TApp::ShowExtensionRow(int32_t entry) {
  if (entry < 1 || entry > kExtensionCacheSize) return;
  std::lock_guard lock(ExtensionListLock);
  std::string name;
  int32_t in_use = 0, hits = 0, threads = 0;
  if (GetExtensionInfo(entry, name, kExtensionNameMax, in_use, hits, threads)) {
    DLLList->SetCell(1, entry, name);
    DLLList->SetCell(2, entry, Decimal(in_use));
    DLLList->SetCell(3, entry, Decimal(hits));
    DLLList->SetCell(4, entry, Decimal(threads));
  } else {
    // An entry with no info gets a blank row.
    for (int c = 1; c <= 4; ++c) DLLList->SetCell(c, entry, "");
  }
}

// ---------------------------------------------------------------------------
// Starting and stopping

void TApp::StartButtonClick(ui::Component&) {
  if (!WinsockStarted) {
    ui::MessageDlg("WinSock not loaded.", platform::MsgKind::Error, platform::MsgButtons::Ok);
    StartFailed();
    return;
  }
  // Starting twice does nothing.
  if (ServerListening) return;
  try {
    if (!StartServer()) {
      StartFailed();
      return;
    }
  } catch (const std::exception& e) {
    // A failed start leaves nothing running behind it.
    if (ServerListening) HTTP->Stop(1);
    CloseSecurityTables();
    platform::ReportError(e.what());
    StartFailed();
    return;
  }
  // Turned on only after a successful start.
  StatTimer->SetEnabled(true);
  SetCaptionAndTitle("Halvorine (0)");
  ServerStatusMenu->SetCaption("Stop");
}

void TApp::StartFailed() {
  // Only with ExitOnFailedStart does a failed start end the program, with exit status 1.
  if (!ExitOnFailedStart) return;
  ExitStatus = 1;
  ExitMenuClick(*this);
}

bool TApp::StartServer() {
  namespace ss = settings::serverstart;
  // Flags left over from an earlier stop or exit are cleared, so the new run accepts connections
  // and is not cut short by a stale exit.
  SocketState.StopAccepting = false;
  SocketState.ExitPending = false;
  SocketState.PumpDepth = 0;
  HTTP->DataDir = settings::ServerDataDir();
  HTTP->DbDir = settings::ServerDbDir();

  std::string address = ConfigIni->ReadString(settings::kNetwork, settings::kAddress, ss::kAddress);
  // Repeats until a non-empty address is saved.
  while (address.empty()) {
    ui::ShowMessage("You must enter a network address.");
    // Without somebody to enter one the question would never end.
    if (Headless || !SettingsForm) return false;
    SettingsForm->ShowModal();
    address = ConfigIni->ReadString(settings::kNetwork, settings::kAddress, ss::kAddress);
  }
  HTTP->Address = address;
  HTTP->Port = ConfigIni->ReadInteger(settings::kNetwork, settings::kPort, ss::kPort);
  HTTP->SetHomeDir(0, ConfigIni->ReadString(settings::kDirectories, settings::kHomeDir, ss::kHomeDir));
  HTTP->TempDir = ConfigIni->ReadString(settings::kDirectories, settings::kTempDir, ss::kTempDir);
  HTTP->MapsDir = ConfigIni->ReadString(settings::kDirectories, settings::kMapsDir, ss::kMapsDir);
  HTTP->IgnoreClose = ConfigIni->ReadBool(settings::kNetwork, settings::kIgnoreClose, ss::kIgnoreClose);
  // The temp and maps directories are created. A trailing '/' is dropped, except from a path that
  // is only "/". A path shorter than 3 characters, such as "C:", is not created.
  for (const ShortString* dir : {&HTTP->TempDir, &HTTP->MapsDir}) {
    std::string path = platform::NormalizePath(dir->view());
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() >= 3) platform::CreateDirectories(path);
  }

  AddLogLine("Starting Server");
  // Opened before the engine starts. Every failure path below closes it again.
  OpenSecurityStore("", HTTP->DataDir.str(), HTTP->DbDir.str());
  int32_t slots = ConfigIni->ReadInteger(settings::kNetwork, settings::kMaxSockets, ss::kMaxSockets);
  int32_t backlog = ConfigIni->ReadInteger(settings::kNetwork, settings::kBacklog, ss::kBacklog);
  bool listening = HTTP->Start([this](int32_t slot, int32_t socket, std::string_view text) { LogEvent(slot, socket, text); },
                               [this](int32_t slot, std::string_view peer, uint8_t method, std::string_view url) {
                                 ShowRequest(slot, peer, method, url);
                               },
                               [this](int32_t entry) { ShowExtensionRow(entry); }, slots, backlog);
  if (!listening) {
    // The listener's own box said why; the server stays stopped.
    CloseSecurityTables();
    return false;
  }
  return true;
}

void TApp::StopButtonClick(ui::Component&) {
  // Refuses when not listening, when an exit is already underway, or when a stop is already
  // running.
  if (!ServerListening || SocketState.StopAccepting || stopping_) return;
  int result = StopServerForm->ShowModal();
  // The program may have ended the server while the dialog was open.
  if (!ServerListening || SocketState.StopAccepting) return;
  // Result 1 stops with argument 0, and result 2 stops with argument 1. Any other result leaves
  // the server running.
  if (result != 1 && result != 2) return;
  // While this is set, ExitMenuClick only marks the exit and asks the stop's loop to quit.
  stopping_ = true;
  HTTP->Stop(result == 1 ? 0 : 1);
  stopping_ = false;
  CloseSecurityTables();
  SetCaptionAndTitle(kStoppedCaption);
  ServerStatusMenu->SetCaption("Start");
  // Set by an exit that came in during the stop. The exit is finished now that Stop has returned.
  if (exit_after_stop_) {
    exit_after_stop_ = false;
    ExitMenuClick(*this);
  }
}

void TApp::ServerStatusMenuClick(ui::Component& sender) {
  if (ServerListening)
    StopButtonClick(sender);
  else
    StartButtonClick(sender);
}

// The engine calls this through TimersProc.
void TApp::EnableTimers(bool on) {
  Timer->SetEnabled(on);
  StatTimer->SetEnabled(on);
  SaveStatTimer->SetEnabled(on);
}

// ---------------------------------------------------------------------------
// Exit and the other commands

void TApp::ExitMenuClick(ui::Component&) {
  if (stopping_) {
    // A stop is running its own loop: the quit request makes it abort, and
    // the exit is finished once it has returned.
    exit_after_stop_ = true;
    platform::PostQuitMessage(0);
    return;
  }
  // Inside a nested socket pump the exit is only marked, and WM_FINISH_EXIT finishes it once the
  // event is over.
  if (SocketState.PumpDepth >= 1) {
    SocketState.StopAccepting = true;
    SocketState.ExitPending = true;
    platform::PostMessage(Handle(), WM_FINISH_EXIT, 0, 0);
    return;
  }
  // Cleared first because WriteStats returns at once while StopAccepting is set.
  SocketState.StopAccepting = false;
  SocketState.ExitPending = false;
  Timer->SetEnabled(false);
  SaveStatTimer->SetEnabled(false);
  StatTimer->SetEnabled(false);
  // A statistics file that cannot be written is reported; the exit goes on.
  ui::Guarded([this] { WriteStats(); });
  // Set after the save, so timer handlers that still fire neither sample nor save.
  SocketState.StopAccepting = true;
  // save_window_keys_ is false after failed commands, so their window state is not stored.
  if (save_window_keys_) ui::Guarded([this] { SaveWindowKeys(); });
  if (ServerListening) {
    HTTP->Stop(1);
    WinsockCleanup();
  }
  if (ui::Application* app = ui::Application::Current())
    app->Terminate();
  else
    platform::PostQuitMessage(0);
}

void TApp::ExitAfterFailedCommands() {
  // Exits with status 1 and skips saving the window keys.
  ExitStatus = 1;
  save_window_keys_ = false;
  ExitMenuClick(*this);
}

void TApp::SaveWindowKeys() {
  // Bounds are saved only in the normal state, so a maximized or minimized size never replaces
  // them. The tab index is always saved.
  if (GetWindowState() == ui::WindowState::Normal) {
    ui::Rect r = BoundsRect();
    ConfigIni->WriteInteger(settings::kGeneral, settings::kWindowX, r.left);
    ConfigIni->WriteInteger(settings::kGeneral, settings::kWindowY, r.top);
    ConfigIni->WriteInteger(settings::kGeneral, settings::kWindowWidth, r.Width());
    ConfigIni->WriteInteger(settings::kGeneral, settings::kWindowHeight, r.Height());
  }
  ConfigIni->WriteInteger(settings::kGeneral, settings::kTab, Notebook->PageIndex());
}

void TApp::CycleLogFileClick(ui::Component&) { CycleLogs(HTTP->AccessLog); }

void TApp::ClearLog1Click(ui::Component&) { Memo->Clear(); }

void TApp::SettingsButtonClick(ui::Component&) {
  if (SettingsForm) SettingsForm->ShowModal();
}

void TApp::AboutButtonClick(ui::Component&) {
  if (!AboutBox) return;
  AboutBox->VerLabel->SetCaption(kVersionText);
  AboutBox->ShowModal();
}

void TApp::TabSetChange(ui::Component&, int new_tab, bool&) {
  // Indices outside the five pages are ignored.
  if (new_tab >= 0 && new_tab < kNotebookPages) Notebook->SetPageIndex(new_tab);
}

// ---------------------------------------------------------------------------
// Timers

void TApp::StatTimerTimer(ui::Component&) {
  // Sampling stops once an exit has begun.
  if (SocketState.StopAccepting) return;
  const int32_t connections[2] = {0, OpenConnections};
  for (TStatHistory& h : HistoryConnections) h.AddSample(connections);
  int32_t realms = GetRealmCnt();
  // One sample per realm goes into every HistoryUsers entry, so with three realms each history
  // gets three samples per tick.
  for (int32_t j = 0; j < realms; ++j) {
    THalvShortString realm = {};
    GetRealmByNo(realm, j);
    const int32_t users[2] = {0, GetRealmUserCnt(realm)};
    for (TStatHistory& h : HistoryUsers) h.AddSample(users);
  }
}

void TApp::SaveStatTimerTimer(ui::Component&) {
  // Also guarded inside WriteStats. The check here skips building the order.
  if (!SocketState.StopAccepting) WriteStats();
}

void TApp::WriteStats() {
  // An exit clears this flag before its own final save and sets it afterwards, so only that final
  // save and the periodic saves write the file.
  if (SocketState.StopAccepting) return;
  auto order = StatFileOrder(HistoryHits, HistoryLogins, HistoryConnections, HistoryUsers);
  SaveStatHistories(kStatsFile, order);
}
