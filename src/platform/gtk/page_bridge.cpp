#include "platform/gtk/page_bridge.h"

namespace varnisk::platform::gtk {

std::string_view page_api_script() {
  return R"JS((() => {
  if (window.__varniskIpc) return;
  const pending = new Map();
  const listeners = new Map();
  const prefix = Math.random().toString(36).slice(2);
  let counter = 0;
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window.top || !m || m.__varnisk !== 'reply' || typeof m.id !== 'string') return;
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (m.ok) {
      let value = null;
      try { value = JSON.parse(m.value); } catch (e) { value = null; }
      call.resolve(value);
    } else {
      call.reject(String(m.error));
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject('invalid arguments'); return; }
    const id = prefix + ':' + (++counter);
    pending.set(id, { resolve, reject });
    window.top.postMessage({ __varnisk: 'call', id, cmd: String(cmd), args: text }, '*');
  });
  const listen = (name, callback) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => listeners.get(name).delete(callback);
  };
  const deliver = (name, payload) => {
    for (const callback of listeners.get(name) || []) {
      try { callback({ event: name, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__varniskIpc', {
    value: Object.freeze({ invoke, listen, deliver }), writable: false, configurable: false,
  });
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
    const request = JSON.stringify({
      cmd: String(m.cmd), args: typeof m.args === 'string' ? m.args : '{}', top: source === window, origin,
    });
    const answer = (reply) => {
      try {
        source.postMessage(Object.assign({ __varnisk: 'reply', id: m.id }, reply), origin === 'null' ? '*' : origin);
      } catch (e) { /* the caller went away */ }
    };
    handler.postMessage(request).then((text) => {
      let reply;
      try { reply = JSON.parse(text); } catch (e) { reply = { ok: false, error: 'invalid reply' }; }
      answer(reply);
    }, (error) => answer({ ok: false, error: String((error && error.message) || error) }));
  });
})();)JS";
}

}  // namespace varnisk::platform::gtk
