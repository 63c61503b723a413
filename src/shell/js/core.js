// The framework's page interface: command calls and events. Runs at the start of every
// document in every window, before the page's own scripts.
(function () {
  'use strict';
  if (window.__VORBLANT_INTERNALS__) return;

  // Taken before any page script runs, so a page can't slip in its own.
  var send = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var encode = encodeURIComponent;
  var handlers = Object.create(null);
  var nextHandler = 1 + Math.floor(Math.random() * 1e9);
  var CHANNEL_FAILED = 'command channel failed: ';

  // The arguments travel in the address: the native side never reads a request body.
  function endpoint(cmd, args) {
    return 'ipc://localhost/' + encode(String(cmd)) + '?' + encode(stringify(args === undefined ? {} : args));
  }

  function invoke(cmd, args) {
    var address;
    try {
      address = endpoint(cmd, args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return send(address, { method: 'POST' }).then(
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
        throw CHANNEL_FAILED + String(e);
      }
    );
  }

  // A blocking call, for the page functions that must answer at once (alert, confirm).
  function invokeSync(cmd, args) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', endpoint(cmd, args), false);
    xhr.send();
    if (xhr.status !== 200) throw xhr.responseText;
    return JSON.parse(xhr.responseText);
  }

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

  // Native events wait on this document's channel until it collects them. They come as the
  // answer of a call that stays open until there is something, not as a script the native
  // side runs in the page: the engine counts every such script as a user gesture, and a page
  // that emitted an event to itself would gain one.
  var channel = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(16)), function (b) {
    return (b < 16 ? '0' : '') + b.toString(16);
  }).join('');
  var collecting = false;

  function collect() {
    if (collecting) return;
    collecting = true;
    invoke('plugin:event|poll', { channel: channel }).then(
      function (batches) {
        collecting = false;
        for (var i = 0; i < batches.length; i++) deliver(batches[i].event, batches[i].ids, batches[i].payload);
        collect();
      },
      function (e) {
        collecting = false;
        // The engine cancels a document's open requests in some cases while the document stays
        // (a navigation that turns out to be a download): collect again. An answer of the
        // native side (the document was replaced) ends it; a later listen starts anew.
        if (String(e).indexOf(CHANNEL_FAILED) === 0) setTimeout(collect, 500);
      }
    );
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var id = nextHandler++;
    handlers[id] = { event: String(event), handler: handler };
    return invoke('plugin:event|listen', { event: event, handler: id, channel: channel }).then(
      function () {
        collect();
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
    value: Object.freeze({ invoke: invoke, invokeSync: invokeSync }),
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
