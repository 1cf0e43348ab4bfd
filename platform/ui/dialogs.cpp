/*
 * Implements message boxes and the open-file, directory and find dialogs over pluggable handlers.
 * The open-file and directory dialogs read a global handler slot under one mutex and fall back to
 * a headless line on standard error that counts as Cancel when no handler is installed. OpenDialog
 * and SelectDirectory turn the handler's raw answer into an absolute path with Resolve.
 * DialogScript installs queue-backed handlers for its lifetime and puts the previous ones back
 * when destroyed. FindDialog keeps its own visibility and reacts to user input only while it is
 * shown.
 */
#include "platform/ui/dialogs.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/files.h"
#include "platform/stdlines.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"

namespace platform::ui {
namespace {

// Guards both handler slots. The Ask functions copy the handler under this lock and call the copy
// after the lock is released, so a handler may call Set*Handler itself without deadlocking on this
// non-recursive mutex.
std::mutex handler_mutex;

OpenFileHandler& OpenHandler() {
  static OpenFileHandler handler;
  return handler;
}

DirectoryHandler& DirHandler() {
  static DirectoryHandler handler;
  return handler;
}

// The headless default: reports the dialog and that it was cancelled.
void HeadlessLine(const std::string& what) {
  WriteLine(stderr, what + " -> cancelled");
}

std::optional<std::string> AskOpenFile(const OpenFileRequest& request) {
  OpenFileHandler handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = OpenHandler();
  }
  // An empty std::function is false here, which is how installing an empty handler restores the
  // headless path.
  if (handler) return handler(request);
  HeadlessLine("open-file dialog [" + request.title + "] in " + request.initial_dir);
  return std::nullopt;
}

std::optional<std::string> AskDirectory(const DirectoryRequest& request) {
  DirectoryHandler handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = DirHandler();
  }
  if (handler) return handler(request);
  HeadlessLine("directory dialog [" + request.caption + "] at " + request.directory);
  return std::nullopt;
}

// `path` made absolute against `base` (or the current directory), with
// "." and ".." resolved and no trailing "/" (the root stays "/").
std::string Resolve(const std::string& path, const std::string& base) {
  std::string p = NormalizePath(path);
  if (p.empty() || p.front() != '/') {
    std::string b = NormalizePath(base);
    // A relative or empty base is taken from the current directory: base "" gives the current
    // directory itself, and base "work" gives the current directory plus "/work".
    if (b.empty() || b.front() != '/') b = GetCurrentDir() + (b.empty() ? "" : "/" + b);
    // Example: path "../x" with base "/a/b" becomes "/a/b/../x", which lexically_normal turns into
    // "/a/x".
    p = b + "/" + p;
  }
  std::string normal = std::filesystem::path(p).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "/" : normal;
}

}  // namespace

const char* const kCreateDirectoryQuestion = "The specified directory does not exist. Create it?";

// ---------------------------------------------------------------------------

std::string DialogCaption(MsgKind kind) {
  // Plain, and any value outside the listed cases, falls through to the program title.
  switch (kind) {
    case MsgKind::Information: return "Information";
    case MsgKind::Warning: return "Warning";
    case MsgKind::Error: return "Error";
    case MsgKind::Confirmation: return "Confirm";
    case MsgKind::Plain: break;
  }
  return ProgramTitle();
}

void ShowMessage(const std::string& text) { MessageBox(text, ProgramTitle(), MsgKind::Plain, MsgButtons::Ok); }

int MessageDlg(const std::string& text, MsgKind kind, MsgButtons buttons) {
  return MessageBox(text, DialogCaption(kind), kind, buttons);
}

OpenFileHandler SetOpenFileHandler(OpenFileHandler handler) {
  std::lock_guard lock(handler_mutex);
  // The old handler is moved out before the new one is moved in. Both steps run under the lock, so
  // no Ask call can see a half-swapped slot.
  OpenFileHandler previous = std::move(OpenHandler());
  OpenHandler() = std::move(handler);
  return previous;
}

DirectoryHandler SetDirectoryHandler(DirectoryHandler handler) {
  std::lock_guard lock(handler_mutex);
  DirectoryHandler previous = std::move(DirHandler());
  DirHandler() = std::move(handler);
  return previous;
}

// ---------------------------------------------------------------------------

OpenDialog::OpenDialog(Component* owner, std::string name) : Component(owner, std::move(name)) {}

bool OpenDialog::Execute() {
  std::optional<std::string> answer = AskOpenFile(request_);
  // An empty answer counts as Cancel, just like nullopt, and FileName keeps its previous value.
  if (!answer || answer->empty()) return false;
  // A relative answer counts from initial_dir, which is itself resolved against the current
  // directory when it is relative.
  request_.file_name = Resolve(*answer, request_.initial_dir);
  return true;
}

bool SelectDirectory(std::string& directory, SelectDirOptions options) {
  DirectoryRequest request;
  // An empty directory opens the dialog on the current directory. Otherwise the starting point is
  // made absolute, so later answers resolve against an absolute base.
  request.directory = directory.empty() ? GetCurrentDir() : Resolve(directory, "");
  // Each pass reopens the dialog with the same request. Only `name` changes, and only after an
  // answer that named a missing directory.
  for (;;) {
    std::optional<std::string> answer = AskDirectory(request);
    if (!answer || answer->empty()) return false;
    std::string chosen = Resolve(*answer, request.directory);
    if (!IsDirectory(chosen)) {
      // The dialog stays open, with the name as typed, unless the user
      // may, and agrees to, create it.
      request.name = *answer;
      if (!options.allow_create) continue;
      // Any reply other than IDYES, including a closed box, reopens the dialog.
      if (options.prompt && MessageDlg(kCreateDirectoryQuestion, MsgKind::Confirmation, MsgButtons::YesNo) != IDYES)
        continue;
      // Without perform_create, a directory that does not exist is still accepted and returned,
      // but it is not created.
      if (options.perform_create && !CreateDirectories(chosen))
        throw std::runtime_error("Unable to create directory " + chosen);
    }
    directory = chosen;
    return true;
  }
}

// ---------------------------------------------------------------------------

struct DialogScript::State {
  std::mutex mutex;
  std::deque<std::optional<std::string>> open_answers;
  std::deque<std::optional<std::string>> dir_answers;
  std::vector<OpenFileRequest> open_requests;
  std::vector<DirectoryRequest> dir_requests;
};

// The handlers capture the State by shared_ptr rather than `this`, so a handler copy still held by
// an Ask call keeps the queues and records alive.
DialogScript::DialogScript() : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  // Every request is recorded before it is answered, so cancelled dialogs appear in
  // OpenFileRequests too. Answers are consumed first in, first out.
  previous_open_ = SetOpenFileHandler([state](const OpenFileRequest& request) -> std::optional<std::string> {
    std::lock_guard lock(state->mutex);
    state->open_requests.push_back(request);
    if (state->open_answers.empty()) return std::nullopt;
    auto answer = std::move(state->open_answers.front());
    state->open_answers.pop_front();
    return answer;
  });
  previous_dir_ = SetDirectoryHandler([state](const DirectoryRequest& request) -> std::optional<std::string> {
    std::lock_guard lock(state->mutex);
    state->dir_requests.push_back(request);
    if (state->dir_answers.empty()) return std::nullopt;
    auto answer = std::move(state->dir_answers.front());
    state->dir_answers.pop_front();
    return answer;
  });
}

// Restores whatever each constructor call replaced, which may be an empty handler, meaning
// headless.
DialogScript::~DialogScript() {
  SetOpenFileHandler(std::move(previous_open_));
  SetDirectoryHandler(std::move(previous_dir_));
}

void DialogScript::AnswerOpenFile(std::string path) {
  std::lock_guard lock(state_->mutex);
  state_->open_answers.emplace_back(std::move(path));
}

void DialogScript::CancelOpenFile() {
  std::lock_guard lock(state_->mutex);
  // A queued nullopt cancels exactly one dialog, while later answers stay in the queue.
  state_->open_answers.emplace_back(std::nullopt);
}

void DialogScript::AnswerDirectory(std::string path) {
  std::lock_guard lock(state_->mutex);
  state_->dir_answers.emplace_back(std::move(path));
}

void DialogScript::CancelDirectory() {
  std::lock_guard lock(state_->mutex);
  state_->dir_answers.emplace_back(std::nullopt);
}

const std::vector<OpenFileRequest>& DialogScript::OpenFileRequests() const { return state_->open_requests; }
const std::vector<DirectoryRequest>& DialogScript::DirectoryRequests() const { return state_->dir_requests; }

// ---------------------------------------------------------------------------

FindDialog::FindDialog(Component* owner, std::string name) : Component(owner, std::move(name)) {}

void FindDialog::SetFindText(std::string text) {
  // Setting the same text again fires no "Text" change.
  if (text == find_text_) return;
  find_text_ = std::move(text);
  Changed("Text");
}

// Always succeeds. It fires "Shown" even when the dialog is already visible.
bool FindDialog::Execute() {
  // Shown again when open: brought back if minimised.
  visible_ = true;
  Changed("Shown");
  return true;
}

void FindDialog::CloseDialog() {
  // The early return for a hidden dialog makes OnClose fire at most once per showing.
  if (!visible_) return;
  visible_ = false;
  Changed("Hidden");
  if (OnClose) OnClose(*this);
}

void FindDialog::HandleInput(const Input& input) {
  // While hidden, the dialog ignores all input, including text, clicks and the close box.
  if (!visible_) return;
  switch (input.message) {
    case kUiSetText:
      // The text goes through SetFindText, so a change is reported with "Text" just as a change
      // from code is.
      SetFindText(input.text);
      break;
    case kUiClick:
      if (OnFind) OnFind(*this);
      break;
    case kUiCloseBox:
      CloseDialog();
      break;
    default:
      break;
  }
}

}  // namespace platform::ui
