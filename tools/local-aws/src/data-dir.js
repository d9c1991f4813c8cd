// The stack's state in a folder, kept across restarts (start --data DIR):
// - DynamoDB tables and items: dynalite's own on-disk store (DIR/dynamodb, LevelDB), and the
//   tables' stream settings, which dynalite does not keep (DIR/dynamodb-streams.json);
// - the KMS keys' material, so that values sealed before a restart still open (DIR/kms-keys.json);
// - SQS queues with their attributes and tags, SNS topics and subscriptions (DIR/queues.json).
// Not kept: messages waiting in queues, S3 objects (the seed writes the configuration document
// again), recorded requests and faults. The folder holds key material: it is created private.
import { mkdirSync, readFileSync, writeFileSync, renameSync, rmSync } from 'node:fs';
import path from 'node:path';

function readJson(file, fallback) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return fallback;
    throw err;
  }
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new Error(`${file}: not valid JSON (${err.message})`);
  }
}

// Whole-file replacement, so that a stop at any moment leaves the old or the new state.
function writeJson(file, value) {
  const temporary = `${file}.${process.pid}.tmp`;
  writeFileSync(temporary, JSON.stringify(value, null, 2) + '\n', { mode: 0o600 });
  renameSync(temporary, file);
}

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

// One stack per folder: a second one would find dynalite's store locked only at its first
// request. The lock file names the holder; one left by a stack that is gone is taken over.
function lock(file) {
  for (;;) {
    try {
      writeFileSync(file, `${process.pid}\n`, { flag: 'wx', mode: 0o600 });
      return () => rmSync(file, { force: true });
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
    const holder = Number(readFileSync(file, 'utf8'));
    if (holder && running(holder)) throw new Error(`${path.dirname(file)} is in use by the stack of process ${holder}`);
    rmSync(file, { force: true });
  }
}

export function openDataDir(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = (name) => path.join(dir, name);
  const unlock = lock(file('lock'));
  const streamsFile = file('dynamodb-streams.json');
  const keysFile = file('kms-keys.json');
  return {
    close: unlock,
    dynamoPath: file('dynamodb'),
    streams: new Map(Object.entries(readJson(streamsFile, {}))),
    saveStreams(streams) {
      writeJson(streamsFile, Object.fromEntries(streams));
    },
    queues: new QueueState(file('queues.json')),
    // Gives the ring's keys the material they had before and records the material of new ones.
    keepKeys(keyRing) {
      const saved = readJson(keysFile, {});
      for (const key of keyRing.keys.values()) {
        const before = saved[key.id];
        if (before) {
          key.secret = Buffer.from(before.secret, 'base64');
          key.created = before.created;
        }
        saved[key.id] = { arn: key.arn, secret: key.secret.toString('base64'), created: key.created };
      }
      writeJson(keysFile, saved);
    },
  };
}

// What fauxqs's stores write through to (the shape of its own persistence), keeping queue, topic
// and subscription settings in one JSON file. Message calls are not kept.
class QueueState {
  constructor(file) {
    this.file = file;
    const state = readJson(file, {});
    this.queues = state.queues ?? {};
    this.topics = state.topics ?? {};
    this.subscriptions = state.subscriptions ?? {};
  }

  save() {
    writeJson(this.file, { queues: this.queues, topics: this.topics, subscriptions: this.subscriptions });
  }

  // Fills fauxqs's stores; to be called before the stores write through to this object.
  load(sqsStore, snsStore) {
    for (const q of Object.values(this.queues)) {
      const queue = sqsStore.createQueue(q.name, q.url, q.arn, q.attributes, q.tags);
      queue.createdTimestamp = q.createdTimestamp;
      queue.lastModifiedTimestamp = q.lastModifiedTimestamp;
    }
    for (const t of Object.values(this.topics)) {
      snsStore.topics.set(t.arn, { ...t, tags: new Map(Object.entries(t.tags)) });
    }
    for (const s of Object.values(this.subscriptions)) snsStore.subscriptions.set(s.arn, { ...s });
  }

  transaction(fn) {
    fn();
  }

  insertQueue(queue) {
    this.queues[queue.name] = {
      name: queue.name,
      url: queue.url,
      arn: queue.arn,
      attributes: queue.attributes,
      tags: Object.fromEntries(queue.tags),
      createdTimestamp: queue.createdTimestamp,
      lastModifiedTimestamp: queue.lastModifiedTimestamp,
    };
    this.save();
  }

  deleteQueue(name) {
    delete this.queues[name];
    this.save();
  }

  updateQueueAttributes(name, attributes, lastModified) {
    const queue = this.queues[name];
    if (!queue) return;
    queue.attributes = attributes;
    queue.lastModifiedTimestamp = lastModified;
    this.save();
  }

  insertTopic(topic) {
    this.topics[topic.arn] = { ...topic, tags: Object.fromEntries(topic.tags) };
    this.save();
  }

  deleteTopic(arn) {
    delete this.topics[arn];
    this.save();
  }

  updateTopicAttributes(arn, attributes) {
    if (!this.topics[arn]) return;
    this.topics[arn].attributes = attributes;
    this.save();
  }

  updateTopicSubscriptionArns(arn, arns) {
    if (!this.topics[arn]) return;
    this.topics[arn].subscriptionArns = [...arns];
    this.save();
  }

  insertSubscription(subscription) {
    this.subscriptions[subscription.arn] = { ...subscription };
    this.save();
  }

  deleteSubscription(arn) {
    delete this.subscriptions[arn];
    this.save();
  }

  updateSubscriptionAttributes(arn, attributes) {
    if (!this.subscriptions[arn]) return;
    this.subscriptions[arn].attributes = attributes;
    this.save();
  }

  // Messages and the FIFO sequence are not kept.
  updateQueueSequenceCounter() {}
  insertMessage() {}
  deleteMessage() {}
  updateMessageInflight() {}
  updateMessageReady() {}
  deleteQueueMessages() {}
  deleteAllMessages() {}
}
