// A stand-in for the page API that the desktop shell puts into its pages: commands answer from
// a table of handlers, events are emitted by the test, and every call is recorded.

export function installPageApi(handlers = {}) {
  const calls = [];
  const listeners = new Map();
  const subscriptions = [];
  const stub = {
    calls,
    handlers,
    subscriptions,
    // The arguments of every call of one command, in order.
    argsOf(command) {
      return calls.filter((c) => c.command === command).map((c) => c.args);
    },
    commands() {
      return calls.map((c) => c.command);
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  window.__VORBLANT__ = {
    core: {
      invoke(command, args) {
        calls.push({ command, args });
        const handler = handlers[command];
        if (!handler) return Promise.reject(`Command ${command} not found`);
        try {
          return Promise.resolve(handler(args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
    },
    event: {
      listen(event, handler) {
        subscriptions.push(event);
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return Promise.resolve(() => listeners.get(event).delete(handler));
      },
    },
  };
  return stub;
}

export function removePageApi() {
  delete window.__VORBLANT__;
}

// A promise with its settle functions, for answers whose timing a test controls.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise chain run to its end; works with fake timers too.
export async function flush() {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

export function fails(text) {
  return () => {
    throw text;
  };
}

// The protected storage's commands over a map the test can inspect.
export function protectedStorage() {
  const secrets = new Map();
  const handlers = {
    secret_get: ({ key }) => secrets.get(key) ?? null,
    secret_set: ({ key, value }) => {
      secrets.set(key, value);
      return null;
    },
    secret_delete: ({ key }) => {
      secrets.delete(key);
      return null;
    },
  };
  return { secrets, handlers };
}
