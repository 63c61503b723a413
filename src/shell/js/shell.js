// The shell service's page interface: opening a web or mail address with the system's
// default handler.
(function () {
  'use strict';
  var api = window.__VORBLANT__;
  var internals = window.__VORBLANT_INTERNALS__;
  if (!api || !internals || api.shell) return;
  api.shell = Object.freeze({
    open: function (path) {
      return internals.invoke('plugin:shell|open', { path: path });
    }
  });
})();
