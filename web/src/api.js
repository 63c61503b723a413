// The page's only way to the native side: the global page API that the desktop shell puts
// into every page of its windows.

function pageApi() {
  const api = window.__VORBLANT__;
  if (!api || typeof api.core?.invoke !== 'function' || typeof api.event?.listen !== 'function') {
    throw new Error('Die Seitenschnittstelle des Desktop-Programms ist nicht verfügbar.');
  }
  return api;
}

// Sends a named command; the promise fails with the command's error text.
export async function invoke(command, args = {}) {
  return pageApi().core.invoke(command, args);
}

// Subscribes to a native event; the handler gets {payload}. Resolves to the unsubscribe function.
export async function listen(event, handler) {
  return pageApi().event.listen(event, handler);
}

// The one text of a failed command or client call, whatever shape the failure came in.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}
