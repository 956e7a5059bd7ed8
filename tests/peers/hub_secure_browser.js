// The secure-browser part of the hub fixture: POST /api/v1/secure-browser/check
// answers from a table of hosts (a scripted answer of /_peer/script wins).
// Control:
//   POST /_peer/secure-browser {"hosts": {"a.test": {"action": "deny", "reason": "r"}},
//                               "default": {"action": "allow"}, "status": 200}
'use strict';

const policy = {hosts: {}, default: {action: 'allow'}, status: 200};

function control(path, body) {
  if (path !== '/_peer/secure-browser') return null;
  policy.hosts = body.hosts || {};
  policy.default = body.default || {action: 'allow'};
  policy.status = body.status || 200;
  return [204, ''];
}

// [status, body] for the check, or null for another path.
function answer(method, path, body) {
  if (method !== 'POST' || path !== '/api/v1/secure-browser/check') return null;
  let url;
  try { url = new URL(JSON.parse(body).url); } catch (e) { return [400, 'bad request']; }
  if (policy.status !== 200) return [policy.status, 'policy unavailable'];
  const host = url.hostname.replace(/^\[|\]$/g, '');
  return [200, policy.hosts[host] || policy.default];
}

module.exports = {control, answer};
