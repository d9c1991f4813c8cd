import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { KMSClient, GenerateDataKeyCommand, DecryptCommand, EncryptCommand, DescribeKeyCommand } from '@aws-sdk/client-kms';
import { startStack, rejectsWith, OTHER, DENIED } from './helpers.js';

const LOCAL_KEY = 'arn:aws:kms:us-west-2:000000000000:key/0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e01';
const PRODUCTION_KEY = 'arn:aws:kms:us-west-2:123456789012:key/5e0c2a9b-7d4f-4b1e-8c3a-2f6d9e1b0a77';
const CONTEXT = { name: 'ns/secret', updated_at: '1700000000' };

let stack;
let kms;
before(async () => {
  stack = await startStack();
  kms = new KMSClient(stack.config());
});
after(() => stack.stop());

test('GenerateDataKey accepts every form of key id and answers with the full key ARN', async () => {
  const forms = [
    '0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e01',
    LOCAL_KEY,
    'alias/brimhaven-local',
    'arn:aws:kms:us-west-2:000000000000:alias/brimhaven-local',
  ];
  for (const KeyId of forms) {
    const out = await kms.send(new GenerateDataKeyCommand({ KeyId, KeySpec: 'AES_256', EncryptionContext: CONTEXT }));
    assert.equal(out.KeyId, LOCAL_KEY, KeyId);
    assert.equal(out.Plaintext.length, 32);
    const opened = await kms.send(new DecryptCommand({ CiphertextBlob: out.CiphertextBlob, EncryptionContext: CONTEXT }));
    assert.equal(opened.KeyId, LOCAL_KEY);
    assert.deepEqual(Buffer.from(opened.Plaintext), Buffer.from(out.Plaintext));
  }
  const bytes = await kms.send(new GenerateDataKeyCommand({ KeyId: 'alias/brimhaven-local', NumberOfBytes: 32 }));
  assert.equal(bytes.Plaintext.length, 32);
});

test('two data keys differ', async () => {
  const a = await kms.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY, KeySpec: 'AES_256' }));
  const b = await kms.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY, KeySpec: 'AES_256' }));
  assert.notDeepEqual(Buffer.from(a.Plaintext), Buffer.from(b.Plaintext));
  assert.notDeepEqual(Buffer.from(a.CiphertextBlob), Buffer.from(b.CiphertextBlob));
});

test('Decrypt is bound to the encryption context and to the blob', async () => {
  const out = await kms.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY, KeySpec: 'AES_256', EncryptionContext: CONTEXT }));
  // The order of the entries does not matter.
  const reordered = { updated_at: CONTEXT.updated_at, name: CONTEXT.name };
  await kms.send(new DecryptCommand({ CiphertextBlob: out.CiphertextBlob, EncryptionContext: reordered }));
  const wrongContexts = [
    { ...CONTEXT, updated_at: '1700000001' },
    { name: CONTEXT.name },
    { ...CONTEXT, extra: 'x' },
    undefined,
  ];
  for (const EncryptionContext of wrongContexts) {
    await rejectsWith(kms.send(new DecryptCommand({ CiphertextBlob: out.CiphertextBlob, EncryptionContext })), 'InvalidCiphertextException');
  }
  for (const index of [0, 5, 20, out.CiphertextBlob.length - 1]) {
    const tampered = Buffer.from(out.CiphertextBlob);
    tampered[index] ^= 1;
    await rejectsWith(kms.send(new DecryptCommand({ CiphertextBlob: tampered, EncryptionContext: CONTEXT })), 'InvalidCiphertextException');
  }
  await rejectsWith(kms.send(new DecryptCommand({ CiphertextBlob: Buffer.from('short') })), 'InvalidCiphertextException');
});

test('production key from the deployment settings', async () => {
  for (const KeyId of [PRODUCTION_KEY, 'alias/brimhaven-production']) {
    const out = await kms.send(new GenerateDataKeyCommand({ KeyId, KeySpec: 'AES_256', EncryptionContext: CONTEXT }));
    assert.equal(out.KeyId, PRODUCTION_KEY);
  }
});

test('failures: disabled key, unknown keys, wrong region, bad parameters', async () => {
  const disabled = await rejectsWith(
    kms.send(new GenerateDataKeyCommand({ KeyId: 'alias/brimhaven-disabled', KeySpec: 'AES_256' })),
    'DisabledException',
  );
  assert.match(disabled.message, /is disabled/);
  for (const KeyId of [
    'alias/nope',
    'arn:aws:kms:us-west-2:000000000000:key/00000000-0000-4000-8000-000000000000',
    '00000000-0000-4000-8000-000000000000',
    'not-a-key',
  ]) {
    await rejectsWith(kms.send(new GenerateDataKeyCommand({ KeyId, KeySpec: 'AES_256' })), 'NotFoundException');
  }
  const east = new KMSClient({ ...stack.config(), region: 'us-east-1' });
  await rejectsWith(east.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY, KeySpec: 'AES_256' })), 'NotFoundException');
  await rejectsWith(kms.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY })), 'ValidationException');
  await rejectsWith(kms.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY, KeySpec: 'AES_256', NumberOfBytes: 32 })), 'ValidationException');
});

test('the denied principal is refused; the other user is served', async () => {
  const denied = new KMSClient(stack.config(DENIED));
  const err = await rejectsWith(denied.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY, KeySpec: 'AES_256' })), 'AccessDeniedException');
  assert.match(err.message, /denied-user is not authorized to perform: kms:GenerateDataKey/);
  const out = await kms.send(new GenerateDataKeyCommand({ KeyId: LOCAL_KEY, KeySpec: 'AES_256' }));
  await rejectsWith(denied.send(new DecryptCommand({ CiphertextBlob: out.CiphertextBlob })), 'AccessDeniedException');
  const other = new KMSClient(stack.config(OTHER));
  await other.send(new DecryptCommand({ CiphertextBlob: out.CiphertextBlob }));
});

test('Encrypt and DescribeKey', async () => {
  const sealed = await kms.send(new EncryptCommand({ KeyId: 'alias/brimhaven-local', Plaintext: Buffer.from('hello'), EncryptionContext: CONTEXT }));
  const opened = await kms.send(new DecryptCommand({ CiphertextBlob: sealed.CiphertextBlob, EncryptionContext: CONTEXT }));
  assert.equal(Buffer.from(opened.Plaintext).toString(), 'hello');
  await rejectsWith(
    kms.send(new DecryptCommand({ CiphertextBlob: sealed.CiphertextBlob, EncryptionContext: CONTEXT, KeyId: 'alias/brimhaven-production' })),
    'IncorrectKeyException',
  );
  const described = await kms.send(new DescribeKeyCommand({ KeyId: 'alias/brimhaven-disabled' }));
  assert.equal(described.KeyMetadata.KeyState, 'Disabled');
  assert.equal(described.KeyMetadata.Enabled, false);
});
