#include "platform/gtk/page_bridge.h"

namespace varnisk::platform::gtk {

std::string_view transport_script() {
  return R"JS((() => {
  if (window.__varniskTransport) return;
  const pending = new Map();
  const prefix = Math.random().toString(36).slice(2);
  let counter = 0;
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window.top || !m || m.__varnisk !== 'reply' || typeof m.id !== 'string') return;
    const resolve = pending.get(m.id);
    if (!resolve) return;
    pending.delete(m.id);
    resolve(String(m.reply));
  });
  const transport = (requestText) => new Promise((resolve) => {
    const id = prefix + ':' + (++counter);
    pending.set(id, resolve);
    window.top.postMessage({ __varnisk: 'call', id, request: String(requestText) }, '*');
  });
  Object.defineProperty(window, '__varniskTransport', { value: transport, writable: false, configurable: false });
})();)JS";
}

std::string_view bridge_script() {
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.varniskBridge;
  if (!handler) return;
  window.addEventListener('message', (event) => {
    const m = event.data;
    const source = event.source;
    if (!source || !m || typeof m !== 'object' || m.__varnisk !== 'call' || typeof m.id !== 'string') return;
    const origin = event.origin;
    const message = JSON.stringify({ request: String(m.request), top: source === window, origin });
    const answer = (replyText) => {
      try {
        source.postMessage({ __varnisk: 'reply', id: m.id, reply: replyText }, origin === 'null' ? '*' : origin);
      } catch (e) { /* the caller went away */ }
    };
    handler.postMessage(message).then((text) => answer(String(text)),
      (error) => answer(JSON.stringify({ error: String((error && error.message) || error) })));
  });
})();)JS";
}

}  // namespace varnisk::platform::gtk
