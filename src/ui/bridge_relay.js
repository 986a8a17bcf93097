// The relay of the bridge, in the bridge's own script world of the top frame of the program's pages:
// the only holder of the host's message handlers. It passes on the texts the page's bridge (bridge.js)
// dispatches on the document, and hands the bridge the host's answers to its calls; a frame of another
// origin can reach neither this document nor the handlers.
(function () {
  'use strict';
  if (location.protocol !== 'res:') return;
  const handler = window.webkit.messageHandlers.kestrilon;
  const callHandler = window.webkit.messageHandlers.kestrilonCall;
  document.addEventListener('kestrilon-bridge', function (e) {
    if (typeof e.detail === 'string') handler.postMessage(e.detail);
  });
  document.addEventListener('kestrilon-bridge-call', function (e) {
    if (typeof e.detail !== 'string') return;
    callHandler.postMessage(e.detail).then(function (answer) {
      if (typeof answer === 'string') document.dispatchEvent(new CustomEvent('kestrilon-bridge-answer', { detail: answer }));
    }, function () {});  // not answered: the host or its dialog went first
  });
})();
