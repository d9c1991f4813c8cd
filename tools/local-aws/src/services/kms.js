// KMS (awsJson1_1, TrentService): symmetric keys with aliases, data keys and envelope blobs that
// are bound to their encryption context.
//
// Ciphertext blob: version byte 1, the key's 16-byte id, a 12-byte nonce, the AES-256-GCM
// ciphertext and its 16-byte tag. The key's own secret encrypts; the version byte, the key id and
// the encryption context are authenticated, so any change to them or to the blob fails.
import { randomBytes, createCipheriv, createDecipheriv } from 'node:crypto';
import { AwsError } from '../errors.js';
import { send, newRequestId } from '../errors.js';

const BLOB_VERSION = 1;
const HEADER_LENGTH = 17;
const NONCE_LENGTH = 12;
const TAG_LENGTH = 16;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function kmsError(code, message, status = 400) {
  return new AwsError(code, message, { status });
}

function validationError(message) {
  return kmsError('ValidationException', message);
}

function notNull(params, field, wireName) {
  if (params[field] === undefined || params[field] === null) {
    throw validationError(`1 validation error detected: Value null at '${wireName}' failed to satisfy constraint: Member must not be null`);
  }
}

function uuidBytes(id) {
  return Buffer.from(id.replace(/-/g, ''), 'hex');
}

function uuidText(bytes) {
  const hex = bytes.toString('hex');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The encryption context as authenticated bytes: entries sorted by name, so the order in which a
// client lists them does not matter, as with KMS.
function contextBytes(context) {
  const entries = Object.entries(context ?? {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return Buffer.from(JSON.stringify(entries), 'utf8');
}

function checkContext(context) {
  if (context === undefined || context === null) return {};
  if (typeof context !== 'object' || Array.isArray(context)) {
    throw kmsError('SerializationException', 'EncryptionContext must be a map of strings');
  }
  for (const [name, value] of Object.entries(context)) {
    if (typeof value !== 'string') throw kmsError('SerializationException', `EncryptionContext value of '${name}' must be a string`);
  }
  return context;
}

function decodeBlob(text, field) {
  if (typeof text !== 'string') throw kmsError('SerializationException', `${field} must be a base64-encoded blob`);
  return Buffer.from(text, 'base64');
}

export class KeyRing {
  constructor() {
    this.keys = new Map();
    this.aliases = new Map();
  }

  addKey({ id, account, region, enabled = true, alias, description = '' }) {
    const key = {
      id,
      account,
      region,
      enabled,
      description,
      arn: `arn:aws:kms:${region}:${account}:key/${id}`,
      secret: randomBytes(32),
      created: Math.floor(Date.now() / 1000),
    };
    this.keys.set(id, key);
    if (alias) {
      this.aliases.set(alias, { name: alias, arn: `arn:aws:kms:${region}:${account}:${alias}`, keyId: id });
    }
    return key;
  }

  // Finds the key named by a KeyId parameter: key id, key ARN, alias name or alias ARN.
  resolve(keyId, region) {
    if (typeof keyId !== 'string' || keyId.length === 0 || keyId.length > 2048) {
      throw validationError(`1 validation error detected: Value '${keyId}' at 'keyId' failed to satisfy constraint: Member must have length between 1 and 2048`);
    }
    let key;
    if (keyId.startsWith('alias/')) {
      const alias = this.aliases.get(keyId);
      if (!alias) throw kmsError('NotFoundException', `Alias arn:aws:kms:${region}:000000000000:${keyId} is not found.`);
      key = this.keys.get(alias.keyId);
    } else if (keyId.startsWith('arn:')) {
      const m = /^arn:aws:kms:([a-z0-9-]+):(\d{12}):(key\/.+|alias\/.+)$/.exec(keyId);
      if (!m) throw kmsError('NotFoundException', `Invalid arn ${keyId}`);
      if (m[3].startsWith('alias/')) {
        const alias = this.aliases.get(m[3]);
        if (!alias || alias.arn !== keyId) throw kmsError('NotFoundException', `Alias ${keyId} is not found.`);
        key = this.keys.get(alias.keyId);
      } else {
        key = this.keys.get(m[3].slice(4));
        if (!key || key.arn !== keyId) throw kmsError('NotFoundException', `Key '${keyId}' does not exist`);
      }
    } else {
      if (!UUID.test(keyId)) throw kmsError('NotFoundException', `Invalid keyId '${keyId}'`);
      key = this.keys.get(keyId);
      if (!key) throw kmsError('NotFoundException', `Key 'arn:aws:kms:${region}:000000000000:key/${keyId}' does not exist`);
    }
    // A key lives in one region; the endpoint of another region does not know it.
    if (key.region !== region) throw kmsError('NotFoundException', `Key '${key.arn}' does not exist in region ${region}`);
    return key;
  }

  seal(key, plaintext, context) {
    const header = Buffer.concat([Buffer.from([BLOB_VERSION]), uuidBytes(key.id)]);
    const nonce = randomBytes(NONCE_LENGTH);
    const cipher = createCipheriv('aes-256-gcm', key.secret, nonce);
    cipher.setAAD(Buffer.concat([header, contextBytes(context)]));
    const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
    return Buffer.concat([header, nonce, body, cipher.getAuthTag()]);
  }

  // The key a blob names, or null for a blob that is not one of ours.
  keyOfBlob(blob) {
    if (blob.length < HEADER_LENGTH + NONCE_LENGTH + TAG_LENGTH || blob[0] !== BLOB_VERSION) return null;
    return this.keys.get(uuidText(blob.subarray(1, HEADER_LENGTH))) ?? null;
  }

  // The plaintext, or null when the blob, the key or the context does not fit.
  open(key, blob, context) {
    const header = blob.subarray(0, HEADER_LENGTH);
    const nonce = blob.subarray(HEADER_LENGTH, HEADER_LENGTH + NONCE_LENGTH);
    const tag = blob.subarray(blob.length - TAG_LENGTH);
    const body = blob.subarray(HEADER_LENGTH + NONCE_LENGTH, blob.length - TAG_LENGTH);
    try {
      const decipher = createDecipheriv('aes-256-gcm', key.secret, nonce);
      decipher.setAAD(Buffer.concat([header, contextBytes(context)]));
      decipher.setAuthTag(tag);
      return Buffer.concat([decipher.update(body), decipher.final()]);
    } catch {
      return null;
    }
  }
}

const INVALID_CIPHERTEXT = () => kmsError('InvalidCiphertextException', '');

export function createKms(keyRing) {
  function authorize(ctx, action, key) {
    if (ctx.principal.kmsDenied) {
      throw kmsError(
        'AccessDeniedException',
        `User: ${ctx.principal.arn} is not authorized to perform: kms:${action} on resource: ${key ? key.arn : '*'} ` +
          `because no identity-based policy allows the kms:${action} action`,
      );
    }
  }

  function usable(ctx, action, key) {
    authorize(ctx, action, key);
    if (!key.enabled) throw kmsError('DisabledException', `${key.arn} is disabled.`);
  }

  function dataKeyLength(params) {
    const { KeySpec: spec, NumberOfBytes: bytes } = params;
    if ((spec === undefined) === (bytes === undefined)) {
      throw validationError('Please specify either number of bytes or key spec.');
    }
    if (spec !== undefined) {
      if (spec === 'AES_256') return 32;
      if (spec === 'AES_128') return 16;
      throw validationError(`1 validation error detected: Value '${spec}' at 'keySpec' failed to satisfy constraint: Member must satisfy enum value set: [AES_256, AES_128]`);
    }
    if (!Number.isInteger(bytes) || bytes < 1 || bytes > 1024) {
      throw validationError(`1 validation error detected: Value '${bytes}' at 'numberOfBytes' failed to satisfy constraint: Member must have value between 1 and 1024`);
    }
    return bytes;
  }

  function generate(ctx, withPlaintext) {
    const params = ctx.params;
    notNull(params, 'KeyId', 'keyId');
    const length = dataKeyLength(params);
    const context = checkContext(params.EncryptionContext);
    const key = keyRing.resolve(params.KeyId, ctx.region);
    usable(ctx, withPlaintext ? 'GenerateDataKey' : 'GenerateDataKeyWithoutPlaintext', key);
    const plaintext = randomBytes(length);
    const result = { CiphertextBlob: keyRing.seal(key, plaintext, context).toString('base64'), KeyId: key.arn };
    if (withPlaintext) result.Plaintext = plaintext.toString('base64');
    return result;
  }

  const operations = {
    GenerateDataKey: (ctx) => generate(ctx, true),
    GenerateDataKeyWithoutPlaintext: (ctx) => generate(ctx, false),

    Encrypt(ctx) {
      const params = ctx.params;
      notNull(params, 'KeyId', 'keyId');
      notNull(params, 'Plaintext', 'plaintext');
      const plaintext = decodeBlob(params.Plaintext, 'Plaintext');
      if (plaintext.length < 1 || plaintext.length > 4096) {
        throw validationError("1 validation error detected: Value at 'plaintext' failed to satisfy constraint: Member must have length between 1 and 4096");
      }
      const context = checkContext(params.EncryptionContext);
      const key = keyRing.resolve(params.KeyId, ctx.region);
      usable(ctx, 'Encrypt', key);
      return {
        CiphertextBlob: keyRing.seal(key, plaintext, context).toString('base64'),
        KeyId: key.arn,
        EncryptionAlgorithm: 'SYMMETRIC_DEFAULT',
      };
    },

    Decrypt(ctx) {
      const params = ctx.params;
      notNull(params, 'CiphertextBlob', 'ciphertextBlob');
      const blob = decodeBlob(params.CiphertextBlob, 'CiphertextBlob');
      if (blob.length < 1 || blob.length > 6144) {
        throw validationError("1 validation error detected: Value at 'ciphertextBlob' failed to satisfy constraint: Member must have length between 1 and 6144");
      }
      const context = checkContext(params.EncryptionContext);
      const key = keyRing.keyOfBlob(blob);
      if (params.KeyId !== undefined && params.KeyId !== null) {
        const named = keyRing.resolve(params.KeyId, ctx.region);
        if (key && named.id !== key.id) {
          throw kmsError('IncorrectKeyException', 'The key ID in the request does not identify a CMK that can perform this operation.');
        }
      }
      if (!key || key.region !== ctx.region) {
        authorize(ctx, 'Decrypt', null);
        throw INVALID_CIPHERTEXT();
      }
      usable(ctx, 'Decrypt', key);
      const plaintext = keyRing.open(key, blob, context);
      if (!plaintext) throw INVALID_CIPHERTEXT();
      return { KeyId: key.arn, Plaintext: plaintext.toString('base64'), EncryptionAlgorithm: 'SYMMETRIC_DEFAULT' };
    },

    DescribeKey(ctx) {
      notNull(ctx.params, 'KeyId', 'keyId');
      const key = keyRing.resolve(ctx.params.KeyId, ctx.region);
      authorize(ctx, 'DescribeKey', key);
      return {
        KeyMetadata: {
          AWSAccountId: key.account,
          KeyId: key.id,
          Arn: key.arn,
          CreationDate: key.created,
          Enabled: key.enabled,
          Description: key.description,
          KeyUsage: 'ENCRYPT_DECRYPT',
          KeyState: key.enabled ? 'Enabled' : 'Disabled',
          Origin: 'AWS_KMS',
          KeyManager: 'CUSTOMER',
          CustomerMasterKeySpec: 'SYMMETRIC_DEFAULT',
          KeySpec: 'SYMMETRIC_DEFAULT',
          EncryptionAlgorithms: ['SYMMETRIC_DEFAULT'],
          MultiRegion: false,
        },
      };
    },

    ListAliases(ctx) {
      authorize(ctx, 'ListAliases', null);
      const aliases = [...keyRing.aliases.values()]
        .filter((alias) => keyRing.keys.get(alias.keyId).region === ctx.region)
        .map((alias) => ({ AliasName: alias.name, AliasArn: alias.arn, TargetKeyId: alias.keyId }));
      return { Aliases: aliases, Truncated: false };
    },
  };

  return {
    async handle(ctx) {
      const operation = operations[ctx.operation];
      if (!operation) throw kmsError('UnknownOperationException', `Operation ${ctx.operation} is not served by the local KMS`);
      const result = operation(ctx);
      send(ctx.res, 200, { 'content-type': 'application/x-amz-json-1.1', 'x-amzn-requestid': newRequestId() }, JSON.stringify(result));
    },
  };
}
