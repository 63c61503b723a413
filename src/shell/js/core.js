// The framework's page interface: command calls and events. Runs at the start of every
// document in every window, before the page's own scripts.
(function () {
  'use strict';
  if (window.__VORBLANT_INTERNALS__) return;

  // Taken before any page script runs, so a page can't slip in its own.
  var send = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var handlers = Object.create(null);
  var nextHandler = 1 + Math.floor(Math.random() * 1e9);

  function endpoint(cmd) {
    return 'ipc://localhost/' + encodeURIComponent(String(cmd));
  }

  function invoke(cmd, args) {
    var body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return send(endpoint(cmd), { method: 'POST', body: body }).then(
      function (response) {
        if (!response.ok) {
          return response.text().then(function (text) {
            throw text;
          });
        }
        var type = response.headers.get('Content-Type') || '';
        if (type.indexOf('application/octet-stream') === 0) {
          return response.arrayBuffer().then(function (buffer) {
            return new Uint8Array(buffer);
          });
        }
        return response.json();
      },
      function (e) {
        throw 'command channel failed: ' + String(e);
      }
    );
  }

  // A blocking call, for the page functions that must answer at once (alert, confirm).
  function invokeSync(cmd, args) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', endpoint(cmd), false);
    xhr.send(stringify(args === undefined ? {} : args));
    if (xhr.status !== 200) throw xhr.responseText;
    return JSON.parse(xhr.responseText);
  }

  // Called by the native side with the event and the ids of this page's listeners.
  function deliver(event, ids, payload) {
    for (var i = 0; i < ids.length; i++) {
      var h = handlers[ids[i]];
      if (h && h.event === event) {
        try {
          h.handler({ event: event, id: ids[i], payload: payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var id = nextHandler++;
    handlers[id] = { event: String(event), handler: handler };
    return invoke('plugin:event|listen', { event: event, handler: id }).then(
      function () {
        return function unlisten() {
          delete handlers[id];
          return invoke('plugin:event|unlisten', { event: event, eventId: id });
        };
      },
      function (e) {
        delete handlers[id];
        throw e;
      }
    );
  }

  function once(event, handler) {
    var stop = null;
    return listen(event, function (e) {
      if (stop) stop();
      handler(e);
    }).then(function (unlisten) {
      stop = unlisten;
      return unlisten;
    });
  }

  Object.defineProperty(window, '__VORBLANT_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, invokeSync: invokeSync, deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false
  });

  var api = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({
      listen: listen,
      once: once,
      emit: function (event, payload) {
        return invoke('plugin:event|emit', { event: event, payload: payload });
      },
      emitTo: function (target, event, payload) {
        return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
      }
    }),
    app: Object.freeze({
      getName: function () { return invoke('plugin:app|name'); },
      getVersion: function () { return invoke('plugin:app|version'); },
      getIdentifier: function () { return invoke('plugin:app|identifier'); }
    })
  };
  Object.defineProperty(window, '__VORBLANT__', {
    value: api,
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
