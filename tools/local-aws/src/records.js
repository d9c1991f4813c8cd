// What the stack remembers for the admin API: requests, metric datums, heartbeats, assumed roles,
// the inventory's configured answer and the faults waiting to be injected.
import { takeFault } from './faults.js';

export { FAULT_KINDS, parseFault } from './faults.js';

export const DEFAULT_INVENTORY_ANSWER = Object.freeze({ status: 200, body: '{}', delayMs: 0 });

export class Records {
  constructor() {
    this.requests = [];
    this.metrics = [];
    this.heartbeats = [];
    this.assumedRoles = [];
    this.faults = [];
    this.inventoryAnswer = { ...DEFAULT_INVENTORY_ANSWER };
    this.dynamodbPageLimits = {};
  }

  reset() {
    this.requests = [];
    this.metrics = [];
    this.heartbeats = [];
    this.assumedRoles = [];
    this.faults = [];
    this.inventoryAnswer = { ...DEFAULT_INVENTORY_ANSWER };
    this.dynamodbPageLimits = {};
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

  // The fault that answers this request, used up by one (faults.js), or null.
  takeFault(service, operation, params, accessKeyId) {
    return takeFault(this.faults, { service, operation, params, signers: () => this.signers(accessKeyId) });
  }

  // The key and, for keys that STS issued, the keys that assumed the roles behind it.
  signers(accessKeyId) {
    const keys = [];
    for (let key = accessKeyId; key && !keys.includes(key); ) {
      keys.push(key);
      key = this.assumedRoles.find((issue) => issue.issuedAccessKeyId === key)?.accessKeyId;
    }
    return keys;
  }
}
