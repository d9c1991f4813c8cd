// Injected faults. A rule picks requests by service, operation and request parameters, lets the
// first `skip` of them through, then answers the next `count` of them (or every later one, when
// persistent) with a throttle, a 5xx, an AWS error of the caller's choosing, an answer of the
// caller's choosing (a malformed success), a dropped connection, a lost answer (served, then
// dropped) or a delay. Rules are tried in the order they were added; the first one that answers a request
// takes it, and later rules do not see it.
import { isDeepStrictEqual } from 'node:util';
import { AwsError, sendAnswer, sendError } from './errors.js';
import { faultError } from './standard-errors.js';

export const FAULT_KINDS = new Set(['throttle', '500', '503', 'error', 'answer', 'drop', 'lose', 'delay']);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function nonNegativeInteger(value, name) {
  if (!Number.isInteger(value) || value < 0) throw new Error(`"${name}" must be an integer >= 0`);
}

// Checks a fault description from the admin API; returns the rule or throws with a message.
export function parseFault(input) {
  if (!isPlainObject(input)) throw new Error('fault must be a JSON object');
  const { service, operation, params = {}, accessKeyId, skip = 0, count = 1, persistent = false, kind, delayMs = 0 } = input;
  if (typeof service !== 'string' || !service) throw new Error('"service" must be a non-empty string');
  if (operation !== undefined && (typeof operation !== 'string' || !operation)) {
    throw new Error('"operation" must be a non-empty string when given');
  }
  if (!isPlainObject(params)) throw new Error('"params" must be an object of parameter paths and values');
  for (const path of Object.keys(params)) {
    if (!path || path.split('.').some((part) => !part)) throw new Error(`"params" has a bad path "${path}"`);
  }
  if (accessKeyId !== undefined && (typeof accessKeyId !== 'string' || !accessKeyId)) {
    throw new Error('"accessKeyId" must be a non-empty string when given');
  }
  if (!FAULT_KINDS.has(kind)) throw new Error(`"kind" must be one of ${[...FAULT_KINDS].join(', ')}`);
  nonNegativeInteger(skip, 'skip');
  if (typeof persistent !== 'boolean') throw new Error('"persistent" must be true or false');
  if (!Number.isInteger(count) || count < 1) throw new Error('"count" must be a positive integer');
  if (typeof delayMs !== 'number' || !Number.isFinite(delayMs) || delayMs < 0) throw new Error('"delayMs" must be a number >= 0');
  if (kind === 'delay' && delayMs === 0) throw new Error('a "delay" fault needs "delayMs" > 0');

  const rule = { service, operation, params, accessKeyId, skip, count, persistent, remaining: persistent ? null : count, hits: 0, kind, delayMs };
  if (kind === 'error') {
    const { code, status = 400, message = 'Injected fault' } = input;
    if (typeof code !== 'string' || !/^[A-Za-z][\w.#:-]*$/.test(code)) throw new Error('an "error" fault needs a "code" such as "AccessDeniedException"');
    if (!Number.isInteger(status) || status < 400 || status > 599) throw new Error('"status" must be an HTTP error status (400-599)');
    if (typeof message !== 'string') throw new Error('"message" must be a string');
    Object.assign(rule, { code, status, message });
  }
  if (kind === 'answer') {
    const { status = 200, body } = input;
    if (!Number.isInteger(status) || status < 200 || status > 599) throw new Error('"status" must be an HTTP status (200-599)');
    if (typeof body !== 'string') throw new Error('an "answer" fault needs a "body" string (the raw answer)');
    Object.assign(rule, { status, body });
  }
  return rule;
}

// The value at a dotted path of a request's recorded parameters ("Key.name.S"), or undefined.
function valueAt(params, path) {
  let value = params;
  for (const part of path.split('.')) {
    if (!isPlainObject(value) && !Array.isArray(value)) return undefined;
    value = value[part];
  }
  return value;
}

function matches(rule, request) {
  if (rule.service !== request.service) return false;
  if (rule.operation !== undefined && rule.operation !== request.operation) return false;
  if (rule.accessKeyId !== undefined && !request.signers().includes(rule.accessKeyId)) return false;
  return Object.entries(rule.params).every(([path, want]) => isDeepStrictEqual(valueAt(request.params ?? {}, path), want));
}

// Finds the rule that answers this request and uses it up by one, or returns null. A rule still
// skipping counts the request and lets it on to the next rule. `request`: service, operation,
// params and signers() (the signing key and the keys that assumed the roles behind it).
export function takeFault(rules, request) {
  for (let index = 0; index < rules.length; index++) {
    const rule = rules[index];
    if (!matches(rule, request)) continue;
    if (rule.skip > 0) {
      rule.skip -= 1;
      continue;
    }
    rule.hits += 1;
    if (!rule.persistent) {
      rule.remaining -= 1;
      if (rule.remaining <= 0) rules.splice(index, 1);
    }
    return rule;
  }
  return null;
}

// The request is served as usual, but its answer never leaves: once the service has written it,
// the connection is closed instead. What the service did (a write applied) stays done, and the
// client sees a dropped connection, as when an answer is lost on the way back.
function loseAnswer(socket, res) {
  res.writeHead = () => res;
  res.write = () => true;
  res.end = () => {
    socket.destroy();
    return res;
  };
}

// Answers a request as its fault says. Returns true when the request is finished with, false when
// it is to be served normally after the fault's delay. A client that goes away during the delay
// (its own timeout) gets nothing more: the request is not served, so a timed-out write is never
// applied behind the client's back.
export async function applyFault(ctx, rule) {
  if (rule.delayMs > 0) {
    const socket = ctx.req.socket;
    let gone = socket.destroyed;
    const onClose = () => (gone = true);
    socket.once('close', onClose);
    await sleep(rule.delayMs);
    socket.off('close', onClose);
    if (gone || socket.destroyed) return true;
  }
  switch (rule.kind) {
    case 'delay':
    case 'lose':
      if (rule.kind === 'lose') loseAnswer(ctx.req.socket, ctx.res);
      return false;
    case 'drop':
      ctx.req.socket.destroy();
      return true;
    case 'error':
      sendError(ctx, new AwsError(rule.code, rule.message, { status: rule.status }));
      return true;
    case 'answer':
      sendAnswer(ctx, rule.status, rule.body);
      return true;
    default:
      sendError(ctx, faultError(ctx, rule.kind));
      return true;
  }
}
