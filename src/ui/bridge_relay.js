// The relay of the bridge, in the bridge's own script world of the top frame of the program's pages:
// the only holder of the host's message handler. It passes on the texts the page's bridge (bridge.js)
// dispatches on the document; a frame of another origin can reach neither this document nor the handler.
(function () {
  'use strict';
  if (location.protocol !== 'res:') return;
  const handler = window.webkit.messageHandlers.kestrilon;
  document.addEventListener('kestrilon-bridge', function (e) {
    if (typeof e.detail === 'string') handler.postMessage(e.detail);
  });
})();
