// What the stack remembers for the admin API: requests, metric datums, heartbeats, assumed roles,
// the inventory's configured answer and the faults waiting to be injected.

export const FAULT_KINDS = new Set(['throttle', '500', '503', 'drop', 'delay']);

export const DEFAULT_INVENTORY_ANSWER = Object.freeze({ status: 200, body: '{}', delayMs: 0 });

export class Records {
  constructor() {
    this.requests = [];
    this.metrics = [];
    this.heartbeats = [];
    this.assumedRoles = [];
    this.faults = [];
    this.inventoryAnswer = { ...DEFAULT_INVENTORY_ANSWER };
  }

  reset() {
    this.requests = [];
    this.metrics = [];
    this.heartbeats = [];
    this.assumedRoles = [];
    this.faults = [];
    this.inventoryAnswer = { ...DEFAULT_INVENTORY_ANSWER };
  }

  // Adds a request at arrival; the caller fills in what it learns later (access key, fault).
  recordRequest(service, operation, params) {
    const record = { service, operation, params, accessKeyId: null, time: new Date().toISOString() };
    this.requests.push(record);
    return record;
  }

  addFault(fault) {
    this.faults.push(fault);
  }

  // Takes one use of the first fault that matches, or returns null.
  takeFault(service, operation) {
    const index = this.faults.findIndex(
      (fault) => fault.service === service && (fault.operation === undefined || fault.operation === operation),
    );
    if (index < 0) return null;
    const fault = this.faults[index];
    fault.remaining -= 1;
    if (fault.remaining <= 0) this.faults.splice(index, 1);
    return fault;
  }
}

// Checks a fault description from the admin API; returns the fault or throws with a message.
export function parseFault(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new Error('fault must be a JSON object');
  const { service, operation, count = 1, kind, delayMs = 0 } = input;
  if (typeof service !== 'string' || !service) throw new Error('"service" must be a non-empty string');
  if (operation !== undefined && (typeof operation !== 'string' || !operation)) {
    throw new Error('"operation" must be a non-empty string when given');
  }
  if (!FAULT_KINDS.has(kind)) throw new Error(`"kind" must be one of ${[...FAULT_KINDS].join(', ')}`);
  if (!Number.isInteger(count) || count < 1) throw new Error('"count" must be a positive integer');
  if (typeof delayMs !== 'number' || !Number.isFinite(delayMs) || delayMs < 0) throw new Error('"delayMs" must be a number >= 0');
  if (kind === 'delay' && delayMs === 0) throw new Error('a "delay" fault needs "delayMs" > 0');
  return { service, operation, count, remaining: count, kind, delayMs };
}
