/*
 * Builds the entry dialog in code and checks its key when OK is pressed. The first field's text is
 * tested against the settings-file rules and against OtherKeys, and the modal result is set only
 * when no check fails. SetTypeForm swaps the second field for MimeBox, which sits in the same
 * place. The global IncludeForm points at the one instance and is cleared when that instance is
 * destroyed.
 */
#include "console/includeform.h"

#include <algorithm>

#include "platform/ui/dialogs.h"

namespace ui = platform::ui;

TIncludeForm* IncludeForm = nullptr;

TIncludeForm::TIncludeForm(ui::Component* owner) : ui::Form(owner, "IncludeForm") {
  SetBorderStyle(ui::BorderStyle::Dialog);
  SetPosition(ui::FormPosition::ScreenCenter);
  SetFont(ui::Font{"System", 10});
  SetClientSize(300, 150);

  Label1 = new ui::Label(this, this, "Label1");
  Label1->SetBounds(12, 10, 276, 16);
  Label1->SetCaption("Token");
  TokenEdit = new ui::Edit(this, this, "TokenEdit");
  TokenEdit->SetBounds(12, 28, 276, 24);
  // Upper case is the text form's setting; SetTypeForm(false) restores it after a type-form
  // showing.
  TokenEdit->SetCharCase(ui::CharCase::Upper);
  Label2 = new ui::Label(this, this, "Label2");
  Label2->SetBounds(12, 58, 276, 16);
  Label2->SetCaption("Replace With");
  ReplaceEdit = new ui::Edit(this, this, "ReplaceEdit");
  ReplaceEdit->SetBounds(12, 76, 276, 24);
  // Same bounds as ReplaceEdit, so in the type form the box takes its place.
  MimeBox = new ui::ComboBox(this, this, "MimeBox");
  MimeBox->SetBounds(12, 76, 276, 24);
  MimeBox->SetSorted(true);
  MimeBox->SetVisible(false);
  OKButton = new ui::Button(this, this, "OKButton");
  OKButton->SetBounds(66, 112, 81, 27);
  OKButton->SetCaption("OK");
  OKButton->SetDefault(true);
  CancelButton = new ui::Button(this, this, "CancelButton");
  CancelButton->SetBounds(153, 112, 81, 27);
  CancelButton->SetCaption("Cancel");
  CancelButton->SetCancel(true);

  OnShow = [this](ui::Component& sender) { FormShow(sender); };
  OKButton->OnClick = [this](ui::Component& sender) { Button1Click(sender); };
  CancelButton->OnClick = [this](ui::Component& sender) { CancelButtonClick(sender); };
}

TIncludeForm::~TIncludeForm() {
  // The global is cleared only while it still points at this instance.
  if (IncludeForm == this) IncludeForm = nullptr;
}

void TIncludeForm::FormShow(ui::Component&) { TokenEdit->SetFocus(); }

void TIncludeForm::Button1Click(ui::Component&) {
  // With a fault the modal result stays unset, so the dialog stays open with the key field focused
  // again.
  std::string fault = KeyFault();
  if (fault.empty()) {
    SetModalResult(ui::mrOk);
    return;
  }
  ui::MessageDlg(fault, platform::MsgKind::Error, platform::MsgButtons::Ok);
  if (TokenEdit->CanFocus()) TokenEdit->SetFocus();
}

std::string TIncludeForm::KeyFault() const {
  const std::string& key = TokenEdit->Text();
  const std::string what = "The " + Label1->Caption();
  const std::string named = what + " \"" + key + "\"";
  // The checks run in order and the first one that fails gives the message; for example, " WWW"
  // passes the empty, first-character and "=" tests and is refused for its leading blank.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (key.empty()) return what + " may not be empty.";
  if (key[0] == ';' || key[0] == '[') return named + " may not begin with \"" + key.substr(0, 1) + "\".";
  if (key.find('=') != std::string::npos) return named + " may not hold \"=\".";
  if (blank(key.front()) || blank(key.back())) return named + " may not begin or end with a blank.";
  // Case is ignored here, so when OtherKeys holds "Footer" the key "FOOTER" is refused.
  if (std::any_of(OtherKeys.begin(), OtherKeys.end(), [&](const std::string& k) { return ui::SameText(k, key); }))
    return named + " is already in the list.";
  return {};
}

void TIncludeForm::CancelButtonClick(ui::Component&) { SetModalResult(ui::mrCancel); }

void TIncludeForm::SetTypeForm(bool on) {
  TokenEdit->SetCharCase(on ? ui::CharCase::Normal : ui::CharCase::Upper);
  ReplaceEdit->SetVisible(!on);
  MimeBox->SetVisible(on);
}
