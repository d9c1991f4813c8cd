# The environment's broadcast function (deploy/environment.cfn.json): the relay's record rule,
# run by AWS Lambda on the main table's stream. Kept here to be read and tested; the template
# holds the same text (tests/integration/deploy checks they are equal).
import json
import os

_sns = None


def _version(item):
    name = item.get("name", {}).get("S")
    updated_at = item.get("updated_at", {}).get("N")
    return None if name is None or updated_at is None else (name, updated_at)


def _quiet(item):
    return item.get("do_not_broadcast", {}).get("BOOL") is True


def update_for(record):
    event = record.get("eventName")
    change = record.get("dynamodb", {})
    old = change.get("OldImage") or {}
    new = change.get("NewImage") or {}
    if event == "REMOVE":
        return _version(old)
    if event == "INSERT":
        return None if _quiet(new) else _version(new)
    if event != "MODIFY" or not old or _quiet(new):
        return None
    if old.get("updated_at") == new.get("updated_at") and old.get("tombstone") == new.get("tombstone"):
        return None
    return _version(new)


def message(name, updated_at):
    return json.dumps({"Name": {"S": name}, "UpdatedAt": {"S": updated_at}},
                      separators=(",", ":"), ensure_ascii=False)


def handler(event, context, publish=None):
    global _sns
    if publish is None:
        if _sns is None:
            import boto3
            _sns = boto3.client("sns")
        topic = os.environ["TOPIC_ARN"]
        publish = lambda text: _sns.publish(TopicArn=topic, Message=text)
    # A failed publish hands its record back: the stream gives it and what follows again.
    for record in event.get("Records", []):
        update = update_for(record)
        if update is None:
            continue
        try:
            publish(message(*update))
        except Exception:
            return {"batchItemFailures": [{"itemIdentifier": record["dynamodb"]["SequenceNumber"]}]}
    return {"batchItemFailures": []}
