/*
 * Hands out one JavaScript source text that defines PAC helper functions on top of the host's
 * __pacResolve, __pacMyIp and __pacLog, which must exist by the time a helper calls them. Name
 * lookups go through __pacResolve, where null stands for a name that did not resolve: dnsResolve
 * passes the null on, while dnsResolveEx turns it into empty text. isInNetEx compares addresses as
 * numbers, which it gets from __pacIp4. The weekday, time and date ranges first pass their
 * arguments through __pacArgs, which takes off a trailing "GMT" and so chooses between UTC and
 * local time; a range whose end lies before its start wraps round.
 */
#include "pac/pac_host.h"

namespace varnisk::pac {

// Helpers that PAC scripts expect, in strict mode, on top of the host functions (shExpMatch,
// isInNet, dnsDomainIs and localHostOrDomainIs are native, beside them). A script evaluated after
// this may replace any of them with its own.
std::string_view pac_prelude() {
  static constexpr std::string_view text = R"JS(
var __pacDays = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
var __pacMonths = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

function __pacArgs(args) {
  var list = Array.prototype.slice.call(args);
  var gmt = list.length > 0 && list[list.length - 1] === "GMT";
  if (gmt) list.pop();
  return [list, gmt];
}

function isPlainHostName(host) { return String(host).indexOf(".") < 0; }

function dnsResolve(host) { return __pacResolve(String(host), false); }
function dnsResolveEx(host) { var r = __pacResolve(String(host), true); return r === null ? "" : r; }
function isResolvable(host) { return __pacResolve(String(host), false) !== null; }
function isResolvableEx(host) { return __pacResolve(String(host), true) !== null; }
function myIpAddress() { return __pacMyIp(); }
function myIpAddressEx() { return __pacMyIp(); }
function dnsDomainLevels(host) { return String(host).split(".").length - 1; }

// Addresses, patterns and masks repeat on every query, so their numbers are kept (bounded).
var __pacIp4 = (function () {
  var known = new Map();
  return function __pacIp4(s) {
    var text = String(s), n = known.get(text);
    if (n !== undefined) return n;
    var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
    n = null;
    if (m) {
      n = 0;
      for (var i = 1; i <= 4 && n !== null; i++) {
        var part = parseInt(m[i], 10);
        n = part > 255 ? null : n * 256 + part;
      }
    }
    if (known.size >= 1024) known.clear();
    known.set(text, n);
    return n;
  };
})();

function convert_addr(ip) { var n = __pacIp4(ip); return n === null ? 0 : n; }

function isInNetEx(host, prefix) {
  var parts = /^([^\/]*)\/(\d{1,2})$/.exec(String(prefix));
  if (!parts) return false;
  var bits = parseInt(parts[2], 10), p = __pacIp4(parts[1]);
  if (bits > 32 || p === null) return false;
  var h = String(host), a = __pacIp4(h);
  if (a === null) { var r = __pacResolve(h, false); a = r === null ? null : __pacIp4(r); }
  if (a === null) return false;
  var m = bits === 0 ? 0 : (0xFFFFFFFF << (32 - bits)) >>> 0;
  return ((a & m) >>> 0) === ((p & m) >>> 0);
}

function weekdayRange() {
  var a = __pacArgs(arguments), args = a[0], now = new Date();
  if (args.length === 0) return false;
  var today = a[1] ? now.getUTCDay() : now.getDay();
  var d1 = __pacDays.indexOf(String(args[0]).toUpperCase());
  if (d1 < 0) return false;
  if (args.length === 1) return today === d1;
  var d2 = __pacDays.indexOf(String(args[1]).toUpperCase());
  if (d2 < 0) return false;
  return d1 <= d2 ? today >= d1 && today <= d2 : today >= d1 || today <= d2;
}

function timeRange() {
  var a = __pacArgs(arguments), n = a[0].map(Number), now = new Date(), gmt = a[1];
  var h = gmt ? now.getUTCHours() : now.getHours();
  var cur = h * 3600 + (gmt ? now.getUTCMinutes() : now.getMinutes()) * 60 + (gmt ? now.getUTCSeconds() : now.getSeconds());
  var start, end;
  switch (n.length) {
    case 1: return h === n[0];
    case 2: start = n[0] * 3600; end = n[1] * 3600 + 3599; break;
    case 4: start = n[0] * 3600 + n[1] * 60; end = n[2] * 3600 + n[3] * 60 + 59; break;
    case 6: start = n[0] * 3600 + n[1] * 60 + n[2]; end = n[3] * 3600 + n[4] * 60 + n[5]; break;
    default: return false;
  }
  return start <= end ? cur >= start && cur <= end : cur >= start || cur <= end;
}

function dateRange() {
  var a = __pacArgs(arguments), now = new Date(), gmt = a[1];
  var cur = { d: gmt ? now.getUTCDate() : now.getDate(), m: gmt ? now.getUTCMonth() : now.getMonth(),
              y: gmt ? now.getUTCFullYear() : now.getFullYear() };
  var fields = a[0].map(function (v) {
    var month = __pacMonths.indexOf(String(v).toUpperCase());
    if (month >= 0) return { k: "m", v: month };
    var n = Number(v);
    return n > 31 ? { k: "y", v: n } : { k: "d", v: n };
  });
  if (fields.length === 1) return cur[fields[0].k] === fields[0].v;
  if (fields.length === 0 || fields.length % 2 === 1) return false;
  function reduce(list, source) {
    var o = { y: 0, m: 0, d: 0 };
    list.forEach(function (f) { o[f.k] = source ? source[f.k] : f.v; });
    return o.y * 10000 + o.m * 100 + o.d;
  }
  var first = fields.slice(0, fields.length / 2);
  var start = reduce(first), end = reduce(fields.slice(fields.length / 2)), today = reduce(first, cur);
  return start <= end ? today >= start && today <= end : today >= start || today <= end;
}

function alert(message) { __pacLog(String(message)); }
)JS";
  // The view points at static storage, so it stays valid for the whole run and needs no copy.
  return text;
}

}  // namespace varnisk::pac
