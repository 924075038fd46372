// Boxes: MessageBox as a GtkMessageDialog, driven by the core's own loop through Peek/Wait/Dispatch (never
// gtk_dialog_run, whose loop would leave our queue alone), with the modal loop's rules of queue_rules.h.
//
// Implements: the icons and buttons of MB_OK, MB_OKCANCEL and MB_YESNO with Windows' labels; the keys (Return
// for the default, Y and N for a Yes/No box, Escape where the box has a way out); the owner disabled while it
// is up; the capture and the activation taken as it opens, the activation given to the owner as it closes; a
// quit taken in its loop left for the loop outside; the box in front of the roaming windows (gtk_stacking.cpp).
// Cannot: nothing the conformance cases ask ("box: ..." pass on this backend). Its frame, position and focus are
// the window manager's to give: a box asks for them (centred, kept above, focused as it maps).

#include "app/native/gtk/gtk_internal.h"

namespace gtkbackend::impl {

int Platform::MessageBox(Handle owner, std::string_view textUtf8, std::string_view caption, std::uint32_t flags) {
  const std::uint32_t icon = flags & native::MB_ICONMASK;
  const GtkMessageType type = icon == native::MB_ICONSTOP          ? GTK_MESSAGE_ERROR
                              : icon == native::MB_ICONQUESTION    ? GTK_MESSAGE_QUESTION
                              : icon == native::MB_ICONEXCLAMATION ? GTK_MESSAGE_WARNING
                              : icon == native::MB_ICONINFORMATION ? GTK_MESSAGE_INFO
                                                                   : GTK_MESSAGE_OTHER;
  Window* ownerWindow = Find(owner);
  GtkWindow* parent = ownerWindow != nullptr && ownerWindow->widget != nullptr ? GTK_WINDOW(ownerWindow->widget) : nullptr;
  // The box is transient for its owner on the X server (so a window manager keeps it above the owner)
  // only when the owner has an X window; a hidden application window may not have one yet.
  if (parent != nullptr) gtk_widget_realize(GTK_WIDGET(parent));
  const std::string body(textUtf8);
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", body.c_str());
  const std::string title(caption);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // GTK names a message dialog after its kind ("Warning"); assistive technology reads the caption.
  atk_object_set_name(gtk_widget_get_accessible(dialog), title.c_str());
  // Centred on the screen, where the owner (the application window) is.
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Its own window group: the box's grab holds only inside it, so the icon still answers (the core
  // decides what a click on it does while a box is open), as the shell's icon does on Windows.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);
  AddIconImage(GTK_MESSAGE_DIALOG(dialog), type);

  const bool yesNo = (flags & native::MB_TYPEMASK) == native::MB_YESNO;
  const bool okCancel = (flags & native::MB_TYPEMASK) == native::MB_OKCANCEL;
  // Exact labels, whatever the locale's translation of the stock ones.
  GtkWidget* first = nullptr;
  if (yesNo) {
    first = gtk_dialog_add_button(GTK_DIALOG(dialog), "はい", native::IDYES);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "いいえ", native::IDNO);
  } else {
    first = gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", native::IDOK);
    if (okCancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "キャンセル", native::IDCANCEL);
  }
  gtk_widget_grab_focus(first);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), yesNo ? native::IDYES : native::IDOK);

  BoxState box;
  box.platform = this;
  box.yesNo = yesNo;
  box.closeAnswer = yesNo ? 0 : (okCancel ? native::IDCANCEL : native::IDOK);
  g_signal_connect(dialog, "response", G_CALLBACK(&Platform::OnBoxResponse), &box);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(&Platform::OnBoxKey), &box);
  g_signal_connect(dialog, "map-event", G_CALLBACK(&Platform::OnBoxMapped), this);
  g_signal_connect(dialog, "focus-in-event", G_CALLBACK(&Platform::OnBoxFocused), this);

  // Modal to its owner: the owner takes no input until it closes.
  const bool ownerWasEnabled = IsWindowEnabled(owner);
  if (ownerWindow != nullptr) ownerWindow->enabled = false;
  ++openBoxes_;
  // As on Windows, the box opening takes the capture (the window holding it is told to cancel its mode,
  // whose default processing releases it) and the activation: no window of ours is active while it is up.
  if (const Handle held = capture_.Holder(); held != 0) capture_.CancelMode(held, SendNow());
  const Handle boxHandle = nextHandle_;
  nextHandle_ += 4;
  active_ = boxHandle;
  gtk_window_present(GTK_WINDOW(dialog));
  AskGlibNext();


  const std::optional<int> answered = native::rules::RunModalLoop(
      *this, queue_, [&box] { return box.answer; }, [this] { WaitMessage(); });
  const int answer = answered.value_or(0);
  box.platform = nullptr;
  gtk_widget_destroy(dialog);
  AskGlibNext();
  --openBoxes_;
  KeepStayOnTopInFront();
  if (Window* w = Find(owner)) w->enabled = ownerWasEnabled;
  // Closing, it gives the activation to its owner.
  if (Find(owner) != nullptr) {
    active_ = owner;
  } else if (active_ == boxHandle) {
    active_ = 0;
  }
  gdk_display_flush(gdk_display_get_default());
  return answer;
}

void Platform::AddIconImage(GtkMessageDialog* dialog, GtkMessageType type) {
  const char* icon = nullptr;
  const char* kind = nullptr;
  switch (type) {
    case GTK_MESSAGE_ERROR: icon = "dialog-error", kind = "error"; break;
    case GTK_MESSAGE_QUESTION: icon = "dialog-question", kind = "question"; break;
    case GTK_MESSAGE_WARNING: icon = "dialog-warning", kind = "warning"; break;
    case GTK_MESSAGE_INFO: icon = "dialog-information", kind = "information"; break;
    default: return;
  }
  // GTK 3 message dialogs show no image by themselves any more; the program's boxes have one.
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  // Named for assistive technology, which reads the kind of box from it.
  atk_object_set_name(gtk_widget_get_accessible(image), kind);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(dialog, image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
}

void Platform::OnBoxResponse(GtkDialog*, gint response, gpointer data) {
  auto* box = static_cast<BoxState*>(data);
  if (box->platform == nullptr) return;
  int answer = response;
  if (response == GTK_RESPONSE_DELETE_EVENT) answer = box->closeAnswer;  // the frame's close, or Escape
  if (answer == 0) return;  // a Yes/No box has no way out but its buttons
  box->answer = answer;
  box->platform->boxAnswered_ = true;
}

// The keys of a Windows box: Y and N answer a Yes/No box; Escape does nothing there.
gboolean Platform::OnBoxKey(GtkWidget*, GdkEventKey* key, gpointer data) {
  auto* box = static_cast<BoxState*>(data);
  if (box->platform == nullptr || !box->yesNo) return FALSE;
  const guint k = gdk_keyval_to_lower(key->keyval);
  if (k == GDK_KEY_y || k == GDK_KEY_n) {
    box->answer = k == GDK_KEY_y ? native::IDYES : native::IDNO;
    box->platform->boxAnswered_ = true;
    return TRUE;
  }
  return k == GDK_KEY_Escape;
}

// A box takes the keyboard focus as it opens, as on Windows, whatever the user clicked last.
gboolean Platform::OnBoxMapped(GtkWidget* dialog, GdkEvent*, gpointer self) {
  gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
  static_cast<Platform*>(self)->KeepBoxInFront(dialog);
  static_cast<Platform*>(self)->KeepStayOnTopInFront();
  return FALSE;
}
gboolean Platform::OnBoxFocused(GtkWidget* dialog, GdkEvent*, gpointer self) {
  static_cast<Platform*>(self)->KeepBoxInFront(dialog);
  static_cast<Platform*>(self)->KeepStayOnTopInFront();
  return FALSE;
}

}  // namespace gtkbackend::impl
