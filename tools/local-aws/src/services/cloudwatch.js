// CloudWatch PutMetricData, in the query protocol and in awsJson1_0 (which AWS's newer SDKs use).
// Every datum of an accepted request is recorded; a request with one bad datum records nothing.
import { AwsError, send, newRequestId } from '../errors.js';
import { queryResponse } from '../xml.js';
import { XMLNS } from '../classify.js';

const UNITS = new Set([
  'Seconds', 'Microseconds', 'Milliseconds', 'Bytes', 'Kilobytes', 'Megabytes', 'Gigabytes', 'Terabytes',
  'Bits', 'Kilobits', 'Megabits', 'Gigabits', 'Terabits', 'Percent', 'Count', 'Bytes/Second',
  'Kilobytes/Second', 'Megabytes/Second', 'Gigabytes/Second', 'Terabytes/Second', 'Bits/Second',
  'Kilobits/Second', 'Megabits/Second', 'Gigabits/Second', 'Terabits/Second', 'Count/Second', 'None',
]);
const STATISTICS = ['SampleCount', 'Sum', 'Minimum', 'Maximum'];

function missing(name) {
  return new AwsError('MissingParameter', `The parameter ${name} is required.`, {
    status: 400,
    jsonType: 'MissingRequiredParameterException',
  });
}

function invalid(name, value) {
  return new AwsError('InvalidParameterValue', `The value ${value} for parameter ${name} is not valid.`, {
    status: 400,
    jsonType: 'InvalidParameterValueException',
  });
}

function number(name, value) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) throw invalid(name, value);
  return n;
}

function timestamp(name, value, json) {
  if (value === undefined || value === null) return null;
  const date = json && typeof value === 'number' ? new Date(value * 1000) : new Date(value);
  if (Number.isNaN(date.getTime())) throw invalid(name, value);
  return date.toISOString();
}

// Collects "Prefix.member.N" entries of a flat query form into a list of sub-forms.
function members(form, prefix) {
  const lists = [];
  const head = `${prefix}.member.`;
  for (const [name, value] of Object.entries(form)) {
    if (!name.startsWith(head)) continue;
    const rest = name.slice(head.length);
    const dot = rest.indexOf('.');
    const index = Number(dot < 0 ? rest : rest.slice(0, dot));
    if (!Number.isInteger(index) || index < 1) continue;
    lists[index - 1] ??= {};
    lists[index - 1][dot < 0 ? '' : rest.slice(dot + 1)] = value;
  }
  return lists.filter(Boolean);
}

// The query form of one datum, turned into the shape of the JSON protocol.
function datumFromForm(fields) {
  const datum = {};
  for (const [name, value] of Object.entries(fields)) {
    if (!name.includes('.')) datum[name] = value;
  }
  const dimensions = members(fields, 'Dimensions');
  if (dimensions.length) datum.Dimensions = dimensions;
  const stats = {};
  for (const stat of STATISTICS) {
    if (fields[`StatisticValues.${stat}`] !== undefined) stats[stat] = fields[`StatisticValues.${stat}`];
  }
  if (Object.keys(stats).length) datum.StatisticValues = stats;
  for (const list of ['Values', 'Counts']) {
    const items = members(fields, list).map((item) => item['']);
    if (items.length) datum[list] = items;
  }
  return datum;
}

function flatten(namespace, datum, index, json) {
  const at = (field) => `MetricData.member.${index}.${field}`;
  if (!datum.MetricName) throw missing(at('MetricName'));
  const record = {
    namespace,
    metricName: datum.MetricName,
    dimensions: [],
    timestamp: timestamp(at('Timestamp'), datum.Timestamp, json),
    unit: null,
    storageResolution: null,
    statisticValues: null,
    value: null,
    values: null,
    counts: null,
  };
  const dimensions = datum.Dimensions ?? [];
  if (!Array.isArray(dimensions) || dimensions.length > 30) throw invalid(at('Dimensions'), JSON.stringify(dimensions));
  dimensions.forEach((dimension, i) => {
    if (!dimension || !dimension.Name) throw missing(at(`Dimensions.member.${i + 1}.Name`));
    if (dimension.Value === undefined || dimension.Value === null) throw missing(at(`Dimensions.member.${i + 1}.Value`));
    record.dimensions.push({ Name: String(dimension.Name), Value: String(dimension.Value) });
  });
  if (datum.Unit !== undefined) {
    if (!UNITS.has(datum.Unit)) throw invalid(at('Unit'), datum.Unit);
    record.unit = datum.Unit;
  }
  if (datum.StorageResolution !== undefined) {
    const resolution = number(at('StorageResolution'), datum.StorageResolution);
    if (resolution !== 1 && resolution !== 60) throw invalid(at('StorageResolution'), datum.StorageResolution);
    record.storageResolution = resolution;
  }
  const kinds = ['Value', 'StatisticValues', 'Values'].filter((field) => datum[field] !== undefined);
  if (kinds.length > 1) {
    throw new AwsError(
      'InvalidParameterCombination',
      `The parameters ${at(kinds[0])} and ${at(kinds[1])} are mutually exclusive and you have specified both.`,
      { status: 400, jsonType: 'InvalidParameterCombinationException' },
    );
  }
  if (datum.Value !== undefined) record.value = number(at('Value'), datum.Value);
  if (datum.StatisticValues !== undefined) {
    const stats = {};
    for (const stat of STATISTICS) {
      if (datum.StatisticValues[stat] === undefined) throw missing(at(`StatisticValues.${stat}`));
      stats[stat] = number(at(`StatisticValues.${stat}`), datum.StatisticValues[stat]);
    }
    record.statisticValues = stats;
  }
  if (datum.Values !== undefined) {
    record.values = datum.Values.map((v, i) => number(at(`Values.member.${i + 1}`), v));
    if (datum.Counts !== undefined) {
      record.counts = datum.Counts.map((v, i) => number(at(`Counts.member.${i + 1}`), v));
      if (record.counts.length !== record.values.length) throw invalid(at('Counts'), 'length');
    }
  }
  return record;
}

export function createCloudWatch({ records }) {
  function putMetricData(ctx) {
    const json = ctx.protocol.kind === 'json';
    const params = ctx.params;
    const namespace = params.Namespace;
    if (!namespace) throw missing('Namespace');
    if (typeof namespace !== 'string' || namespace.startsWith('AWS/') || namespace.length > 255) {
      throw invalid('Namespace', namespace);
    }
    const data = json ? params.MetricData : members(params, 'MetricData').map(datumFromForm);
    if (!Array.isArray(data) || data.length === 0) throw missing('MetricData');
    if (data.length > 1000) throw invalid('MetricData', `${data.length} datums`);
    const flat = data.map((datum, i) => flatten(namespace, datum, i + 1, json));
    records.metrics.push(...flat);
  }

  return {
    async handle(ctx) {
      if (ctx.operation !== 'PutMetricData') {
        throw new AwsError('InvalidAction', `The action ${ctx.operation} is not served by the local CloudWatch`, {
          status: 400,
          jsonType: 'UnknownOperationException',
        });
      }
      putMetricData(ctx);
      const requestId = newRequestId();
      if (ctx.protocol.kind === 'json') {
        send(ctx.res, 200, { 'content-type': 'application/x-amz-json-1.0', 'x-amzn-requestid': requestId }, '{}');
      } else {
        send(ctx.res, 200, { 'content-type': 'text/xml', 'x-amzn-requestid': requestId }, queryResponse('PutMetricData', XMLNS.monitoring, undefined, requestId));
      }
    },
  };
}
