// The inventory service's heartbeat endpoint as API Gateway serves it: PUT <base>/heartbeat, signed
// for "execute-api". Accepted bodies are recorded; the answer is whatever the admin API set.
import { AwsError, send, newRequestId } from '../errors.js';

export const INVENTORY_PREFIX = '/inventory';

export function createInventory({ records }) {
  return {
    async handle(ctx) {
      if (ctx.operation !== 'Heartbeat') {
        // API Gateway answers unknown routes this way.
        throw new AwsError('MissingAuthenticationTokenException', 'Missing Authentication Token', { status: 403 });
      }
      records.heartbeats.push({ body: ctx.body.toString('utf8'), headers: { ...ctx.headers } });
      const answer = { ...records.inventoryAnswer };
      if (answer.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, answer.delayMs));
      send(ctx.res, answer.status, { 'content-type': 'application/json', 'x-amzn-requestid': newRequestId() }, answer.body);
    },
  };
}
