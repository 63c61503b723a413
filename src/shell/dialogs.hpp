#pragma once
// The dialog service's native GTK dialogs. They never block the event loop: the answer comes
// when the user responds, or a neutral one when the dialog goes away without a response.
#include "shell/answer.hpp"
#include "shell/dialog_request.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vorblant::shell {

// On the main thread; `parent` is the calling page's window (may be null).
void show_dialog(GtkWindow* parent, DialogRequest request, AnswerFn done);

}  // namespace vorblant::shell
