// The global-shortcut service's page interface. A registered shortcut's presses and
// releases reach the handler of the page that registered it.
(function () {
  'use strict';
  var api = window.__VORBLANT__;
  var internals = window.__VORBLANT_INTERNALS__;
  if (!api || !internals || api.globalShortcut) return;
  var invoke = internals.invoke;
  api.globalShortcut = Object.freeze({
    register: function (shortcut, handler) {
      return api.event
        .listen('global-shortcut', function (e) {
          if (e.payload && e.payload.shortcut === shortcut && typeof handler === 'function') handler(e.payload);
        })
        .then(function (unlisten) {
          return invoke('plugin:global-shortcut|register', { shortcut: shortcut }).catch(function (e) {
            unlisten();
            throw e;
          });
        });
    },
    unregister: function (shortcut) {
      return invoke('plugin:global-shortcut|unregister', { shortcut: shortcut });
    },
    isRegistered: function (shortcut) {
      return invoke('plugin:global-shortcut|is_registered', { shortcut: shortcut });
    }
  });
})();
