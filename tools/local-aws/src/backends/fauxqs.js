// SQS, SNS and S3: fauxqs's application, embedded in this process without a listening socket of
// its own. Queue URLs are built from the Host header the client sent, so they name this endpoint.
import { makeForwarder, relay } from './forward.js';
import { REGION } from '../settings.js';
import { provideNodeSqlite } from '../node-compat.js';

export async function createFauxqs() {
  provideNodeSqlite();
  const { buildApp } = await import('fauxqs');
  const app = buildApp({ logger: false, defaultRegion: REGION });
  await app.ready();
  const forward = makeForwarder(app.server.listeners('request')[0]);
  return {
    call: forward,
    async handle(ctx) {
      relay(ctx, await forward(ctx));
    },
    close: () => app.close(),
  };
}
