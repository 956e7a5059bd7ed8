#include "platform/gtk/page_bridge.h"

namespace varnisk::platform::gtk {

// Messages posted to a frame's own window reach only that frame: other frames
// neither see the request nor can answer it (a reply must come from the frame's
// own window, which no other frame can post as).
std::string_view transport_script() {
  return R"JS((() => {
  if (window.__varniskTransport) return;
  const pending = new Map();
  const prefix = Math.random().toString(36).slice(2);
  let counter = 0;
  const onReply = (event) => {
    const m = event.data;
    if (event.source !== window || !m || m.__varnisk !== 'reply' || typeof m.id !== 'string') return;
    const resolve = pending.get(m.id);
    if (!resolve) return;
    pending.delete(m.id);
    resolve(String(m.reply));
  };
  const transport = (requestText) => new Promise((resolve) => {
    // document.open() (a parent writing an about:blank frame) erases the window's
    // listeners but keeps this function; adding the same listener again is a no-op.
    window.addEventListener('message', onReply);
    const id = prefix + ':' + (++counter);
    pending.set(id, resolve);
    window.postMessage({ __varnisk: 'call', id, request: String(requestText) }, '*');
  });
  Object.defineProperty(window, '__varniskTransport', { value: transport, writable: false, configurable: false });
})();)JS";
}

// Runs in every frame, in the isolated world: page scripts can reach neither
// this code nor the handler, and what it reports of its frame (origin, top or
// not, the origins above it) comes from the engine, not from the page.
// The origin is the document's own (`self.origin`), not its address's: a
// srcdoc or about:blank frame has its creator's origin, a sandboxed frame an
// opaque one ("null") even where its address is a blob: of the creator.
std::string_view bridge_script() {
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.varniskBridge;
  if (!handler) return;
  const ancestorsSameOrigin = () => {
    const own = self.origin;
    const list = location.ancestorOrigins;
    if (!list) return window === window.top;
    for (let i = 0; i < list.length; i++) {
      if (list.item(i) !== own) return false;
    }
    return true;
  };
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || !m || typeof m !== 'object' || m.__varnisk !== 'call' || typeof m.id !== 'string') {
      return;
    }
    const answer = (replyText) => window.postMessage({ __varnisk: 'reply', id: m.id, reply: replyText }, '*');
    const request = String(m.request);
    // kMaxPageCallBytes: a request this long is no call of the page API, and never crosses to the program.
    if (request.length > 1048576) {
      answer(JSON.stringify({ error: 'invalid call' }));
      return;
    }
    const message = JSON.stringify({
      request,
      top: window === window.top,
      origin: self.origin,
      ancestors: ancestorsSameOrigin(),
    });
    handler.postMessage(message).then((text) => answer(String(text)),
      (error) => answer(JSON.stringify({ error: String((error && error.message) || error) })));
  });
})();)JS";
}

}  // namespace varnisk::platform::gtk
