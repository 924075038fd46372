/*
 * Builds a borderless, stay-on-top splash window in its constructor: one panel filling the client
 * area, with four labels on it. The panel has to come first, because each label is parented to it
 * and takes over its colour. Every label then passes through the same steps of creation, font and
 * caption.
 */
#include "windows/splash.h"

namespace {

void SetFont(TFont& f, std::string_view name, std::uint8_t charset, int height, std::uint8_t style, TColor color) {
  f.SetName(name);
  f.SetCharset(charset);
  f.SetHeight(height);
  f.SetStyle(style);
  f.SetColor(color);
}

// The splash owns the label, while the panel is its parent, so left and top count from the panel.
// The panel's colour is read once here and must already be set.
TLabel* NewLabel(TSplash* owner, TPanel* parent, const char* name, int left, int top) {
  auto* l = new TLabel(owner);
  l->Name = name;
  l->SetParent(parent);
  l->AutoSize = true;
  l->Transparent = false;
  l->Color = parent->Color;  // the labels' background is the panel's
  l->SetLeft(left);
  l->SetTop(top);
  return l;
}

}  // namespace

TSplash::TSplash(TComponent* AOwner) : TForm(AOwner) {
  Name = "Splash";
  Caption = "Splash";
  BorderStyle = TBorderStyle::bsNone;
  FormStyle = TFormStyle::fsStayOnTop;
  Position = TPosition::poScreenCenter;
  // The stored design position; centring replaces it at the first show.
  SetLeft(200);
  SetTop(121);
  SetClientSize(427, 273);
  SetFont(Font, "Arial", ANSI_CHARSET, -21, fsBold, clBlack);

  Panel1 = new TPanel(this);
  Panel1->Name = "Panel1";
  AddControl(Panel1);
  Panel1->Align = TAlign::alClient;
  Panel1->BevelOuter = TBevelCut::bvRaised;
  Panel1->BevelInner = TBevelCut::bvRaised;
  Panel1->BevelWidth = 1;
  Panel1->Color = clBtnFace;
  Panel1->SetBounds(0, 0, 427, 273);

  // Fonts before captions: an auto-sized label measures its caption in its own font.
  Label1 = NewLabel(this, Panel1, "Label1", 128, 40);
  // Repeats the form's own font, so a change to the form font above carries over to this label
  // alone.
  SetFont(Label1->Font, Font.Name(), Font.Charset(), Font.Height(), Font.Style(), Font.Color());
  Label1->SetCaption("Whirligo");

  Label2 = NewLabel(this, Panel1, "Label2", 40, 80);
  SetFont(Label2->Font, "Arial", ANSI_CHARSET, -48, fsItalic, clRed);
  Label2->SetCaption("KABLOOEY ");

  Label3 = NewLabel(this, Panel1, "Label3", 88, 144);
  SetFont(Label3->Font, "Arial", ANSI_CHARSET, -21, fsUnderline, clBlue);
  Label3->SetCaption("(C) Quillfenworks");

  Label4 = NewLabel(this, Panel1, "Label4", 151, 216);
  SetFont(Label4->Font, "Arial", ANSI_CHARSET, -19, 0, clBlack);
  Label4->SetCaption("Now Loading...");
}
