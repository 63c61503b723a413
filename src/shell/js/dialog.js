// The dialog service's page interface. alert and confirm become native boxes; they block
// the page like the built-in ones and answer false where the page may not show dialogs.
(function () {
  'use strict';
  var api = window.__VORBLANT__;
  var internals = window.__VORBLANT_INTERNALS__;
  if (!api || !internals || api.dialog) return;
  var invoke = internals.invoke;

  api.dialog = Object.freeze({
    message: function (message, options) {
      return invoke('plugin:dialog|message', Object.assign({}, options, { message: String(message) }));
    },
    ask: function (message, options) {
      return invoke('plugin:dialog|ask', Object.assign({}, options, { message: String(message) }));
    },
    confirm: function (message, options) {
      return invoke('plugin:dialog|confirm', Object.assign({}, options, { message: String(message) }));
    },
    open: function (options) {
      return invoke('plugin:dialog|open', Object.assign({}, options));
    },
    save: function (options) {
      return invoke('plugin:dialog|save', Object.assign({}, options));
    }
  });

  function blocking(cmd, message) {
    try {
      return internals.invokeSync(cmd, { message: String(message === undefined ? '' : message) });
    } catch (e) {
      console.warn('[Vorblant] ' + String(e));
      return false;
    }
  }
  window.alert = function (message) {
    blocking('plugin:dialog|message', message);
  };
  window.confirm = function (message) {
    return blocking('plugin:dialog|confirm', message) === true;
  };
})();
