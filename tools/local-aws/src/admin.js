// The admin API under /_local/: JSON in and out, no signature.
import { send } from './errors.js';
import { parseFault, DEFAULT_INVENTORY_ANSWER } from './records.js';

export const ADMIN_PREFIX = '/_local/';

function reply(res, status, value) {
  send(res, status, { 'content-type': 'application/json' }, JSON.stringify(value));
}

export class BadRequest extends Error {}

export function parseJson(body) {
  const text = body.toString('utf8');
  if (!text.trim()) throw new BadRequest('a JSON body is required');
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new BadRequest(`body is not valid JSON: ${err.message}`);
  }
}

function parseInventoryAnswer(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new BadRequest('body must be a JSON object');
  const answer = { ...DEFAULT_INVENTORY_ANSWER, ...input };
  if (!Number.isInteger(answer.status) || answer.status < 100 || answer.status > 599) {
    throw new BadRequest('"status" must be an HTTP status code');
  }
  if (typeof answer.body !== 'string') throw new BadRequest('"body" must be a string');
  if (typeof answer.delayMs !== 'number' || !Number.isFinite(answer.delayMs) || answer.delayMs < 0) {
    throw new BadRequest('"delayMs" must be a number >= 0');
  }
  return { status: answer.status, body: answer.body, delayMs: answer.delayMs };
}

// `resources`: further resources by name, each `(method, body) => [status, value]` (or a promise
// of it); a BadRequest they throw is answered with 400.
export function createAdmin({ records, info, resources = {} }) {
  const lists = {
    requests: () => records.requests,
    metrics: () => records.metrics,
    heartbeats: () => records.heartbeats,
    'assumed-roles': () => records.assumedRoles,
  };
  const clear = {
    requests: () => (records.requests = []),
    metrics: () => (records.metrics = []),
    heartbeats: () => (records.heartbeats = []),
    'assumed-roles': () => (records.assumedRoles = []),
  };

  return function handle(req, res, path, rawQuery, body) {
    const name = path.slice(ADMIN_PREFIX.length).replace(/\/$/, '');
    const method = req.method;
    try {
      if (lists[name]) {
        if (method === 'GET') {
          let items = lists[name]();
          if (name === 'requests') {
            const filter = new URLSearchParams(rawQuery);
            if (filter.has('service')) items = items.filter((r) => r.service === filter.get('service'));
            if (filter.has('operation')) items = items.filter((r) => r.operation === filter.get('operation'));
          }
          return reply(res, 200, items);
        }
        if (method === 'DELETE') {
          clear[name]();
          return reply(res, 200, {});
        }
      } else if (name === 'inventory') {
        if (method === 'GET') return reply(res, 200, records.inventoryAnswer);
        if (method === 'PUT') {
          records.inventoryAnswer = parseInventoryAnswer(parseJson(body));
          return reply(res, 200, records.inventoryAnswer);
        }
      } else if (name === 'faults') {
        if (method === 'GET') return reply(res, 200, records.faults);
        if (method === 'POST') {
          let fault;
          try {
            fault = parseFault(parseJson(body));
          } catch (err) {
            throw new BadRequest(err.message);
          }
          records.addFault(fault);
          return reply(res, 200, fault);
        }
        if (method === 'DELETE') {
          // ?accessKeyId=K clears only the rules for that key.
          const only = new URLSearchParams(rawQuery).get('accessKeyId');
          records.faults = only === null ? [] : records.faults.filter((fault) => fault.accessKeyId !== only);
          return reply(res, 200, {});
        }
      } else if (name === 'reset') {
        if (method === 'POST') {
          records.reset();
          return reply(res, 200, {});
        }
      } else if (name === 'info') {
        if (method === 'GET') return reply(res, 200, info());
      } else if (Object.hasOwn(resources, name)) {
        Promise.resolve()
          .then(() => resources[name](method, body))
          .then(
            ([status, value]) => reply(res, status, value ?? { error: `${method} is not allowed on ${path}` }),
            (err) => reply(res, err instanceof BadRequest ? 400 : 500, { error: err.message }),
          );
        return undefined;
      } else {
        return reply(res, 404, { error: `no admin resource ${path}` });
      }
      return reply(res, 405, { error: `${method} is not allowed on ${path}` });
    } catch (err) {
      if (err instanceof BadRequest) return reply(res, 400, { error: err.message });
      throw err;
    }
  };
}
