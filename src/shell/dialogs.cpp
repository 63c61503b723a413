/*
 * Shows message boxes and file choosers with GTK without blocking, and answers through a callback.
 * `show_dialog` puts the request and callback in a heap `Job` that the signal handler and a weak
 * reference on the dialog share. The response handler answers and then lets the dialog go, upon
 * which `finish_job` runs, gives the neutral answer if none was given, and frees the job. GTK
 * calls belong on the thread that runs its main loop.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

namespace vorblant::shell {

namespace {

using Kind = DialogRequest::Kind;

// Owned by the dialog's weak reference: only `finish_job` deletes it. `answered` makes the first
// answer the one that counts, so `finish_job` can answer without knowing whether a response came.
struct Job {
  DialogRequest request;
  AnswerFn done;
  bool answered = false;

  void answer(nlohmann::json value) {
    if (answered) return;
    answered = true;
    done(Answer{std::move(value)});
  }
  // What a dialog that went away unanswered means.
  nlohmann::json neutral() const {
    return request.kind == Kind::Ask || request.kind == Kind::Confirm ? nlohmann::json(false) : nlohmann::json(nullptr);
  }
};

// A plain message answers null whichever way it was closed. For the others only Yes or OK means
// true; No, Cancel and closing the window give false.
void on_box_response(GtkDialog* dialog, int response, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->request.kind == Kind::Message) job->answer(nullptr);
  else job->answer(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
  // Destroying the dialog runs `finish_job`, which deletes `job`, so the answer has to be given
  // before this and `job` left alone after it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_chooser_response(GtkNativeDialog* chooser, int response, gpointer data) {
  auto* job = static_cast<Job*>(data);
  // Stays null when the user cancels or no file name comes back.
  nlohmann::json value = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* f = files; f; f = f->next) {
      // The JSON value copies the string, so GTK's own can be freed at once. The caller owns both
      // the strings and the list.
      paths.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // With `multiple` the answer is a list even for one file: ["/a"] and not "/a".
    if (!paths.empty()) value = job->request.multiple ? paths : paths[0];
  }
  job->answer(std::move(value));
  // A native chooser isn't a widget and is released by dropping the reference that creating it
  // returned. `finish_job` follows from that, so `job` is not used past this point.
  g_object_unref(chooser);
}

// Runs when the dialog object is disposed of, with or without a response, for instance when a
// message box goes down with its parent window. The object argument is unused because the dialog
// is already being torn down.
void finish_job(gpointer data, GObject*) {
  auto* job = static_cast<Job*>(data);
  job->answer(job->neutral());
  delete job;
}

}  // namespace

void show_dialog(GtkWindow* parent, DialogRequest request, AnswerFn done) {
  auto* job = new Job{std::move(request), std::move(done)};
  const DialogRequest& r = job->request;

  if (r.kind == Kind::Open || r.kind == Kind::Save) {
    GtkFileChooserAction action = r.kind == Kind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.directory         ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(r.title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), r.multiple);
    if (r.kind == Kind::Save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (r.default_path) {
      // An existing folder is opened as it is. For saving, the path is split, since the file need
      // not exist yet: "/home/u/notes.txt" opens "/home/u" with "notes.txt" typed in. For opening,
      // the file itself is selected.
      if (g_file_test(r.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), r.default_path->c_str());
      } else if (r.kind == Kind::Save) {
        gchar* base = g_path_get_basename(r.default_path->c_str());
        gchar* dir = g_path_get_dirname(r.default_path->c_str());
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), base);
        g_free(base);
        g_free(dir);
      } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), r.default_path->c_str());
      }
    }
    for (const auto& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Turns "txt" into the pattern "*.txt". GTK copies the pattern, so the temporary string may
      // go.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), job);
    // From here the job is freed with the chooser. Signal and weak reference are both in place
    // before the dialog is shown, so no response can be missed.
    g_object_weak_ref(G_OBJECT(chooser), finish_job, job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }

  // The level outranks the kind: an "ask" with a warning shows the warning style. Only at level
  // Info does the kind decide, giving information for a message and a question for ask and
  // confirm.
  GtkMessageType type = r.level == DialogRequest::Level::Error     ? GTK_MESSAGE_ERROR
                        : r.level == DialogRequest::Level::Warning ? GTK_MESSAGE_WARNING
                        : r.kind == Kind::Message                   ? GTK_MESSAGE_INFO
                                                                    : GTK_MESSAGE_QUESTION;
  // The message goes in through "%s", so a percent sign in the page's text is shown as it is and
  // not read as a format. The stock buttons are left out because labelled ones are added below.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", r.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  // The returned pointer may aim into the job's request, which is still alive while the buttons
  // are made. In the default labels the underscore marks the shortcut letter.
  auto label = [](const std::optional<std::string>& chosen, const char* fallback) {
    return chosen ? chosen->c_str() : fallback;
  };
  switch (r.kind) {
    case Kind::Message:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.ok_label, "_OK"), GTK_RESPONSE_OK);
      break;
    case Kind::Ask:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.cancel_label, "_No"), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.ok_label, "_Yes"), GTK_RESPONSE_YES);
      break;
    // Only Confirm gets here, as both chooser kinds returned earlier. The response ids must agree
    // with the ones `on_box_response` counts as true.
    default:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.cancel_label, "_Cancel"), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.ok_label, "_OK"), GTK_RESPONSE_OK);
      break;
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), job);
  g_object_weak_ref(G_OBJECT(dialog), finish_job, job);
  gtk_widget_show_all(dialog);
}

}  // namespace vorblant::shell
