// The dialog service's page interface. alert and confirm become native boxes; they block
// the page like the built-in ones and answer false where the page may not show dialogs.
(function () {
  'use strict';
  var api = window.__VORBLANT__;
  var internals = window.__VORBLANT_INTERNALS__;
  if (!api || !internals || api.dialog) return;
  var invoke = internals.invoke;

  function box(cmd) {
    return function (message, options) {
      return invoke('plugin:dialog|' + cmd, Object.assign({}, options, { message: String(message) }));
    };
  }
  function chooser(cmd) {
    return function (options) {
      return invoke('plugin:dialog|' + cmd, Object.assign({}, options));
    };
  }
  api.dialog = Object.freeze({
    message: box('message'),
    ask: box('ask'),
    confirm: box('confirm'),
    open: chooser('open'),
    save: chooser('save')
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
