// STS (query protocol): the caller's identity, AssumeRole and AssumeRoleWithWebIdentity.
import { AwsError, send, newRequestId } from '../errors.js';
import { queryResponse } from '../xml.js';
import { XMLNS } from '../classify.js';
import { parseRoleArn } from '../credentials.js';

const SESSION_NAME = /^[\w+=,.@-]{2,64}$/;

function validation(message) {
  return new AwsError('ValidationError', message, { status: 400 });
}

function required(params, field) {
  const value = params[field];
  if (value === undefined || value === '') {
    const wire = field[0].toLowerCase() + field.slice(1);
    throw validation(`1 validation error detected: Value null at '${wire}' failed to satisfy constraint: Member must not be null`);
  }
  return value;
}

export function createSts({ credentials, records, stsExpirySeconds, mfa }) {
  function checkRole(params) {
    const roleArn = required(params, 'RoleArn');
    if (roleArn.length < 20 || roleArn.length > 2048 || !parseRoleArn(roleArn)) {
      throw validation(`${roleArn} is invalid`);
    }
    const sessionName = required(params, 'RoleSessionName');
    if (!SESSION_NAME.test(sessionName)) {
      throw validation(
        `1 validation error detected: Value '${sessionName}' at 'roleSessionName' failed to satisfy constraint: ` +
          'Member must satisfy regular expression pattern: [\\w+=,.@-]*',
      );
    }
    let duration = 3600;
    if (params.DurationSeconds !== undefined) {
      duration = Number(params.DurationSeconds);
      if (!Number.isInteger(duration) || duration < 900 || duration > 43200) {
        throw validation(
          `1 validation error detected: Value '${params.DurationSeconds}' at 'durationSeconds' failed to satisfy constraint: ` +
            'Member must have value between 900 and 43200',
        );
      }
    }
    // The configured expiry caps every session, so tests can watch credentials expire.
    return { roleArn, sessionName, expiresIn: Math.min(duration, stsExpirySeconds) };
  }

  function issued(entry) {
    return {
      AssumedRoleUser: { AssumedRoleId: entry.assumedRoleId, Arn: entry.arn },
      Credentials: {
        AccessKeyId: entry.accessKeyId,
        SecretAccessKey: entry.secretAccessKey,
        SessionToken: entry.sessionToken,
        Expiration: entry.expiration.toISOString(),
      },
    };
  }

  function assume(params, caller) {
    const { roleArn, sessionName, expiresIn } = checkRole(params);
    const entry = credentials.issue({ roleArn, sessionName, expiresInSeconds: expiresIn });
    records.assumedRoles.push({
      callerArn: caller ? caller.arn : null,
      accessKeyId: caller ? caller.accessKeyId : null,
      roleArn,
      issuedAccessKeyId: entry.accessKeyId,
      sessionName,
      expiration: entry.expiration.toISOString(),
      webIdentity: !caller,
    });
    return entry;
  }

  const operations = {
    GetCallerIdentity(ctx) {
      const p = ctx.principal;
      return { UserId: p.userId, Account: p.account, Arn: p.arn };
    },

    AssumeRole(ctx) {
      if (mfa) mfa.check(ctx.params, ctx.principal);
      return issued(assume(ctx.params, ctx.principal));
    },

    AssumeRoleWithWebIdentity(ctx) {
      // Any token is taken: the stack has no identity provider to ask.
      required(ctx.params, 'WebIdentityToken');
      const entry = assume(ctx.params, null);
      const result = issued(entry);
      return {
        Credentials: result.Credentials,
        SubjectFromWebIdentityToken: 'local-web-identity',
        AssumedRoleUser: result.AssumedRoleUser,
        Provider: 'local-aws',
        Audience: 'sts.amazonaws.com',
      };
    },
  };

  return {
    // Operations that AWS serves without a signature.
    unsigned: new Set(['AssumeRoleWithWebIdentity']),
    async handle(ctx) {
      const operation = operations[ctx.operation];
      if (!operation) {
        throw new AwsError('InvalidAction', `Could not find operation ${ctx.operation} for version 2011-06-15`, { status: 400 });
      }
      const requestId = newRequestId();
      const xml = queryResponse(ctx.operation, XMLNS.sts, operation(ctx), requestId);
      send(ctx.res, 200, { 'content-type': 'text/xml', 'x-amzn-requestid': requestId }, xml);
    },
  };
}
