// The file-access service's page interface: reading inside the allowed folders.
(function () {
  'use strict';
  var api = window.__VORBLANT__;
  var internals = window.__VORBLANT_INTERNALS__;
  if (!api || !internals || api.fs) return;
  var invoke = internals.invoke;
  function call(cmd) {
    return function (path, options) {
      return invoke('plugin:fs|' + cmd, Object.assign({}, options, { path: path }));
    };
  }
  api.fs = Object.freeze({
    exists: call('exists'),
    stat: call('stat'),
    lstat: call('lstat'),
    readDir: call('read_dir'),
    readFile: call('read_file'),
    readTextFile: call('read_text_file'),
    mkdir: call('mkdir')
  });
})();
