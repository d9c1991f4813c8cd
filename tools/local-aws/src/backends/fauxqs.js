// SQS, SNS and S3: fauxqs's application, embedded in this process without a listening socket of
// its own. Queue URLs are built from the Host header the client sent, so they name this endpoint.
import { makeForwarder, relay } from './forward.js';
import { REGION } from '../settings.js';
import { provideNodeSqlite } from '../node-compat.js';

// `persistence` (data-dir.js) keeps queue, topic and subscription settings across restarts.
export async function createFauxqs({ persistence } = {}) {
  provideNodeSqlite();
  const { buildApp } = await import('fauxqs');
  // fauxqs would otherwise name queues sqs.<region>.localhost, which not every resolver knows;
  // without a host of its own it takes the Host header of the CreateQueue request.
  const { SqsStore } = await import(new URL('./sqs/sqsStore.js', import.meta.resolve('fauxqs')).href);
  const sqsStore = new SqsStore();
  sqsStore.host = '';
  const { SnsStore } = await import(new URL('./sns/snsStore.js', import.meta.resolve('fauxqs')).href);
  const snsStore = new SnsStore();
  if (persistence) {
    persistence.load(sqsStore, snsStore);
    sqsStore.persistence = persistence;
    snsStore.persistence = persistence;
    for (const queue of sqsStore.queues.values()) queue.persistence = persistence;
  }
  const app = buildApp({ logger: false, defaultRegion: REGION, stores: { sqsStore, snsStore } });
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
