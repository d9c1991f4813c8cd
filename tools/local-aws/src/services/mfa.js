// Roles that STS hands out only with an MFA device and its current code, as a trust policy with
// the condition aws:MultiFactorAuthPresent does. The admin API marks a role with the device's
// serial number and the one code the stack accepts (PUT /_local/mfa-roles).
import { AwsError } from '../errors.js';
import { BadRequest, parseJson } from '../admin.js';
import { parseRoleArn } from '../credentials.js';

const CODE = /^\d{6}$/;

export function createMfaRoles() {
  const roles = new Map(); // roleArn -> { roleArn, serialNumber, code }

  function mark(input) {
    if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new BadRequest('body must be a JSON object');
    const { roleArn, serialNumber, code } = input;
    if (typeof roleArn !== 'string' || !parseRoleArn(roleArn)) throw new BadRequest('"roleArn" must be an IAM role ARN');
    if (typeof serialNumber !== 'string' || serialNumber.length < 9) throw new BadRequest('"serialNumber" must be an MFA device serial or ARN');
    if (typeof code !== 'string' || !CODE.test(code)) throw new BadRequest('"code" must be six digits');
    const rule = { roleArn, serialNumber, code };
    roles.set(roleArn, rule);
    return rule;
  }

  return {
    // Throws AWS's refusal unless an AssumeRole of a marked role carries its device and code.
    check(params, caller) {
      const rule = roles.get(params.RoleArn);
      if (!rule) return;
      if (!params.SerialNumber || !params.TokenCode) {
        throw new AwsError('AccessDenied', `User: ${caller ? caller.arn : 'anonymous'} is not authorized to perform: sts:AssumeRole on resource: ${rule.roleArn}`, {
          status: 403,
        });
      }
      if (params.SerialNumber !== rule.serialNumber || params.TokenCode !== rule.code) {
        throw new AwsError('AccessDenied', 'MultiFactorAuthentication failed with invalid MFA one time pass code. ', { status: 403 });
      }
    },
    admin: {
      'mfa-roles': (method, body) => {
        if (method === 'GET') return [200, [...roles.values()].map(({ roleArn, serialNumber }) => ({ roleArn, serialNumber }))];
        if (method === 'PUT') return [200, mark(parseJson(body))];
        if (method === 'DELETE') {
          roles.clear();
          return [200, {}];
        }
        return [405, null];
      },
    },
  };
}
