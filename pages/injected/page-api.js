// The page API: the one global object through which every page (the program's
// own and the server's) calls the program's commands and hears its events.
//
//   window.__varnisk.invoke(command, args) -> Promise
//       resolves with the command's JSON answer, rejects with its error text
//       (a string, e.g. "unreachable" or "Command x not allowed by ACL").
//   window.__varnisk.listen(event, handler) -> Promise<unlisten function>
//       subscribes through the command "plugin:event|listen"; handler(payload).
//
// Transport hook, filled in by the shell (before or after this script runs):
//
//   window.__varniskTransport = function (requestText) -> Promise<replyText>
//       requestText: JSON {"cmd": "...", "args": {...}}
//       replyText:   JSON {"ok": <answer>} or {"error": "<text>"}
//
// The shell delivers a subscribed event by evaluating
//   window.__varnisk.deliver(eventName, payload)
// Admission is decided natively for the calling frame; nothing here is trusted.
(function () {
  'use strict';
  if (window.__varnisk) return;
  var handlers = Object.create(null);

  function transportFailure(error) {
    if (typeof error === 'string') return error;
    return (error && error.message) || String(error);
  }

  function invoke(cmd, args) {
    var transport = window.__varniskTransport;
    if (typeof transport !== 'function') return Promise.reject('no-transport');
    var request;
    try {
      request = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid arguments');
    }
    return Promise.resolve()
      .then(function () { return transport(request); })
      .then(function (replyText) {
        var reply;
        try {
          reply = JSON.parse(replyText);
        } catch (e) {
          throw 'invalid reply';
        }
        if (reply && typeof reply === 'object' && 'error' in reply) throw String(reply.error);
        return reply && typeof reply === 'object' && 'ok' in reply ? reply.ok : null;
      }, function (error) {
        throw transportFailure(error);
      });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('invalid handler');
    return invoke('plugin:event|listen', { event: String(event) }).then(function () {
      var list = handlers[event] || (handlers[event] = []);
      list.push(handler);
      return function unlisten() {
        var i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
        if (list.length === 0) invoke('plugin:event|unlisten', { event: String(event) }).catch(function () {});
      };
    });
  }

  function deliver(event, payload) {
    var list = handlers[event];
    if (!list) return;
    list.slice().forEach(function (handler) {
      try {
        handler(payload);
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  Object.defineProperty(window, '__varnisk', {
    value: Object.freeze({ invoke: invoke, listen: listen, deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
