// Stands in for the bridge script while the web front end has none: it only sets the guard
// that the real bridge sets on its first run in a document.
(function () {
  if (window.__vorblantBridgeLoaded) return;
  window.__vorblantBridgeLoaded = true;
})();
