// Runs AWS's protocol compliance cases (shared/testdata/aws-protocol-tests) through our
// serialisers and parsers. The cases describe their operations with a shape model; a small
// walker below turns each case's parameters into calls of our encoders (and each answer into
// calls of our readers), the way the service clients use them. Cases for shapes and features
// our operations never use are skipped, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "aws/http/url.h"
#include "aws/protocol/json.h"
#include "aws/protocol/query.h"
#include "aws/protocol/rest_xml.h"
#include "aws/protocol/timestamps.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::protocol {
namespace {

// A case could not be handled by the walker: the reason is reported as a skip.
struct Unsupported {
  // Skips are counted under this text, so cases skipped for the same cause should use the same
  // wording.
  std::string reason;
};

// Looks up the shapes of one suite. It holds a reference, so the parsed suite must outlive it.
struct Model {
  const Json& shapes;
  // Follows a reference such as {"shape": "Name"} to its definition. A name that the model lacks
  // skips the case instead of failing it.
  const Json& Shape(const Json& ref) const {
    const std::string& name = ref.at("shape").get_ref<const std::string&>();
    if (!shapes.contains(name)) throw Unsupported{"shape " + name + " is not in the model"};
    return shapes.at(name);
  }
};

// The walkers ask for the type of the shapes they visit through here, so an unsupported trait is
// noticed however deeply it is nested, and the exception then abandons the case.
std::string TypeOf(const Json& shape) {
  std::string type = shape.at("type");
  if (shape.value("union", false)) throw Unsupported{"unions"};
  if (shape.value("document", false)) throw Unsupported{"documents"};
  if (shape.value("eventstream", false)) throw Unsupported{"event streams"};
  if (shape.value("sparse", false)) throw Unsupported{"sparse lists and maps"};
  // A type outside this set skips the case. The walkers rely on that: their last branch takes
  // whatever is left without checking it again.
  static const std::set<std::string> known = {
      "structure", "list",    "map",   "string", "integer", "long",     "short",
      "byte",      "boolean", "float", "double", "blob",    "timestamp"};
  if (!known.count(type)) throw Unsupported{"type " + type};
  return type;
}

// The wire name is looked up on the reference, not on the shape it points to; without one the
// caller's fallback applies.
std::string LocationName(const Json& ref, const std::string& fallback) {
  return ref.value("locationName", fallback);
}

Timestamp TimeParam(const Json& v) {
  // The cases may also give timestamps as text; those are skipped, not parsed.
  if (!v.is_number()) throw Unsupported{"timestamp parameter that is not epoch seconds"};
  return *FromEpochSeconds(v.get<double>());
}

// JSON numbers cannot express NaN or the infinities, so the cases spell them as strings. Any other
// string reaches get<double>, which throws.
double DoubleParam(const Json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "NaN") return std::nan("");
    if (s == "Infinity") return HUGE_VAL;
    if (s == "-Infinity") return -HUGE_VAL;
  }
  return v.get<double>();
}

// ---- awsJson input: parameters -> request body, through jsonwrite ----

Json JsonValue(const Model& m, const Json& ref, const Json& v) {
  const Json& shape = m.Shape(ref);
  std::string type = TypeOf(shape);
  if (type == "structure") {
    Json out = Json::object();
    for (const auto& [name, member] : shape.at("members").items()) {
      // This comes before the presence test, so a structure that declares a token member is
      // skipped even when the parameters leave it out.
      if (member.value("idempotencyToken", false)) throw Unsupported{"idempotency tokens"};
      // Absent and null members are both left out of the body. The recursion passes the member's
      // reference, so nested shapes are resolved the same way.
      if (v.contains(name) && !v.at(name).is_null()) out[name] = JsonValue(m, member, v.at(name));
    }
    return out;
  }
  if (type == "list") {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(JsonValue(m, shape.at("member"), item));
    return out;
  }
  if (type == "map") {
    Json out = Json::object();
    for (const auto& [k, item] : v.items()) out[k] = JsonValue(m, shape.at("value"), item);
    return out;
  }
  // The cases give blobs as plain text; the encoding for the wire is left to the encoder under
  // test.
  if (type == "blob") return jsonwrite::Blob(ToBlob(v.get<std::string>()));
  if (type == "timestamp") {
    if (shape.value("timestampFormat", "unixTimestamp") != "unixTimestamp") {
      throw Unsupported{"non-epoch timestamps in JSON"};
    }
    return jsonwrite::Timestamp(TimeParam(v));
  }
  // Floating-point values go through our writer because NaN and the infinities need a form that
  // JSON can carry.
  if (type == "float" || type == "double") return jsonwrite::Double(DoubleParam(v));
  // Strings, booleans and integers need no conversion and are passed on as given.
  return v;
}

// ---- query input: parameters -> form parameters, through QueryParams ----

void QueryValue(const Model& m, QueryParams& params, const std::string& prefix, const Json& ref,
                const Json& v) {
  const Json& shape = m.Shape(ref);
  std::string type = TypeOf(shape);
  // The flag can sit on the member's reference or on the shape itself, and either one is enough.
  bool flattened = ref.value("flattened", false) || shape.value("flattened", false);
  if (type == "structure") {
    for (const auto& [name, member] : shape.at("members").items()) {
      if (member.value("idempotencyToken", false)) throw Unsupported{"idempotency tokens"};
      if (!v.contains(name) || v.at(name).is_null()) continue;
      // Names are joined with dots: member "B" under prefix "A" becomes "A.B", while an empty
      // prefix gives "B" without a leading dot.
      std::string key = LocationName(member, name);
      QueryValue(m, params, prefix.empty() ? key : prefix + "." + key, member, v.at(name));
    }
  } else if (type == "list") {
    // An empty list is still sent, as its name with an empty value. An empty map, by contrast,
    // adds nothing.
    if (v.empty()) {
      params.Add(prefix, "");
      return;
    }
    std::string member = LocationName(shape.at("member"), "member");
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Items are numbered from 1, so i = 0 gives item 1.
      QueryValue(m, params, ListItemName(prefix, i + 1, flattened, member), shape.at("member"),
                 v[i]);
    }
  } else if (type == "map") {
    std::size_t i = 0;
    for (const auto& [k, item] : v.items()) {
      // The counter is raised before use, so entries start at 1 as list items do. The key and the
      // value of an entry share this prefix, which is what pairs them up.
      std::string entry = MapEntryName(prefix, ++i, flattened);
      params.Add(entry + "." + LocationName(shape.at("key"), "key"), k);
      QueryValue(m, params, entry + "." + LocationName(shape.at("value"), "value"),
                 shape.at("value"), item);
    }
  } else if (type == "blob") {
    params.AddBlob(prefix, ToBlob(v.get<std::string>()));
  } else if (type == "timestamp") {
    // The format on the member wins over the one on the shape, and iso8601 applies when neither
    // names one.
    std::string format = ref.value("timestampFormat", shape.value("timestampFormat", "iso8601"));
    if (format == "unixTimestamp") {
      params.Add(prefix, FormatEpochSeconds(TimeParam(v)));
    } else if (format == "iso8601") {
      params.AddTimestamp(prefix, TimeParam(v));
    } else {
      throw Unsupported{"timestamp format " + format};
    }
  } else if (type == "boolean") {
    params.AddBool(prefix, v.get<bool>());
  } else if (type == "float" || type == "double") {
    params.AddDouble(prefix, DoubleParam(v));
  } else if (type == "string") {
    params.Add(prefix, v.get<std::string>());
  } else {
    // What remains is integer, long, short and byte, and 64 bits hold them all.
    params.AddInt(prefix, v.get<std::int64_t>());
  }
}

// The form parameters of a body, sorted: the query protocol does not depend on their order.
std::vector<std::string> SortedForm(const std::string& body) {
  // Splits at "&" and sorts the pieces: "b=2&a=1" gives "a=1", "b=2". The pieces are not decoded,
  // so percent escapes must match as well.
  std::vector<std::string> out;
  std::size_t start = 0;
  // The body test makes an empty body yield no pieces instead of one empty piece. With <=, a
  // trailing "&" still yields its empty last piece.
  while (start <= body.size() && !body.empty()) {
    std::size_t amp = body.find('&', start);
    out.push_back(body.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- rest-xml input: the parts GetObject uses (labels, query strings, headers) ----

http::Request RestRequest(const Model& m, const Json& given, const Json& params) {
  // A payload shape skips the case here only when there are parameters to send.
  if (given.contains("input") && !params.empty()) {
    const Json& shape = m.Shape(given.at("input"));
    if (shape.contains("payload")) throw Unsupported{"request payloads"};
  }
  std::string uri = given.at("http").at("requestUri");
  // The template is split at its first "?": "/b/{Key}?acl" gives the path "/b/{Key}" and the
  // constant query "acl". If there is no "?", substr takes the whole text as the path.
  std::string path = uri.substr(0, uri.find('?'));
  std::string constant_query =
      uri.find('?') == std::string::npos ? "" : uri.substr(uri.find('?') + 1);
  std::vector<std::string> query;
  // The constant part goes in first because the expected URI is compared as text, so the order
  // matters.
  if (!constant_query.empty()) query.push_back(constant_query);
  http::Request request;
  request.method = given.at("http").at("method");
  if (given.contains("input")) {
    const Json& shape = m.Shape(given.at("input"));
    for (const auto& [name, member] : shape.at("members").items()) {
      std::string location = member.value("location", "");
      if (member.value("idempotencyToken", false)) throw Unsupported{"idempotency tokens"};
      // Like the token check, this runs before the presence test: a member meant for the body
      // skips the case even when it has no value.
      if (location.empty()) throw Unsupported{"members in the request body"};
      if (!params.contains(name) || params.at(name).is_null()) continue;
      const Json& v = params.at(name);
      const Json& member_shape = m.Shape(member);
      std::string type = TypeOf(member_shape);
      std::string wire = LocationName(member, name);
      if (location == "uri") {
        if (type != "string") throw Unsupported{"non-text labels"};
        // A greedy label keeps slashes and a plain one escapes them: "a/b" becomes "a/b" in {Key+}
        // and "a%2Fb" in {Key}.
        std::string greedy = "{" + wire + "+}", plain = "{" + wire + "}";
        if (auto at = path.find(greedy); at != std::string::npos) {
          path.replace(at, greedy.size(), http::UriEncode(v.get<std::string>(), true));
        } else if (auto at2 = path.find(plain); at2 != std::string::npos) {
          path.replace(at2, plain.size(), http::UriEncode(v.get<std::string>(), false));
        }
      } else if (location == "querystring") {
        if (type != "string") throw Unsupported{"non-text query parameters"};
        // Name and value are encoded separately, so the "=" between them stays a separator.
        query.push_back(http::UriEncode(wire, false) + "=" +
                        http::UriEncode(v.get<std::string>(), false));
      } else if (location == "header") {
        if (type == "string") {
          // Text headers are sent as given, without percent encoding.
          request.headers.Set(wire, v.get<std::string>());
        } else if (type == "timestamp" &&
                   member.value("timestampFormat",
                                member_shape.value("timestampFormat", "rfc822")) == "rfc822") {
          // Header timestamps default to the HTTP date format, unlike the iso8601 default of query
          // parameters; another format skips the case.
          request.headers.Set(wire, FormatHttpDate(TimeParam(v)));
        } else {
          throw Unsupported{"non-text headers"};
        }
      } else {
        throw Unsupported{"location " + location};
      }
    }
  }
  // Only the path and the query are filled in, since these are the parts of the URL that the
  // runner compares.
  request.url.path = path;
  for (const auto& q : query) {
    request.url.query += (request.url.query.empty() ? "" : "&") + q;
  }
  return request;
}

// ---- outputs: answer -> a JSON image of the result, through our readers ----

Json JsonOut(const Model& m, const Json& ref, const Json& v) {
  const Json& shape = m.Shape(ref);
  std::string type = TypeOf(shape);
  if (type == "structure") {
    Json out = Json::object();
    for (const auto& [name, member] : shape.at("members").items()) {
      // A member that the reader does not find is left out of the image instead of being stored as
      // null, so it must be missing from the expected result too.
      if (const Json* item = jsonread::Member(v, LocationName(member, name))) {
        out[name] = JsonOut(m, member, *item);
      }
    }
    return out;
  }
  if (type == "list") {
    Json out = Json::array();
    for (const Json& item : jsonread::AsArray(v, "list")) {
      out.push_back(JsonOut(m, shape.at("member"), item));
    }
    return out;
  }
  if (type == "map") {
    Json out = Json::object();
    for (const auto& [k, item] : jsonread::AsObject(v, "map").items()) {
      out[k] = JsonOut(m, shape.at("value"), item);
    }
    return out;
  }
  // The expected results hold blobs as plain text, so the decoded bytes are turned back into a
  // string.
  if (type == "blob") return BlobToString(jsonread::AsBlob(v, "blob"));
  // Timestamps become epoch seconds, which lets SameResult compare them as numbers.
  if (type == "timestamp") return ToEpochSeconds(jsonread::AsTimestamp(v, "timestamp"));
  if (type == "float" || type == "double") return jsonwrite::Double(jsonread::AsDouble(v, "d"));
  if (type == "boolean") return jsonread::AsBool(v, "boolean");
  if (type == "string") return jsonread::AsString(v, "string");
  // The full 64-bit range is accepted for the remaining integer types, so narrower limits are not
  // tested here.
  return jsonread::AsInt(v, "integer", INT64_MIN, INT64_MAX);
}

// Uses the same image forms as JsonOut (text for blobs, epoch seconds for times), so results of
// both protocols can be compared by the same function.
Json XmlScalar(const std::string& type, pugi::xml_node node) {
  if (type == "blob") return BlobToString(xmlread::Bytes(node, "blob"));
  if (type == "timestamp") return ToEpochSeconds(xmlread::Time(node, "timestamp"));
  if (type == "float" || type == "double") return jsonwrite::Double(xmlread::Double(node, "d"));
  if (type == "boolean") return xmlread::Bool(node, "boolean");
  if (type == "string") return xml::Text(node);
  return xmlread::Int(node, "integer");
}

// Declared ahead because XmlMember and XmlOut call each other.
Json XmlOut(const Model& m, const Json& ref, pugi::xml_node node);

// The value of member `ref` of `parent` named `name`: flattened lists and maps repeat the
// member's element itself.
std::optional<Json> XmlMember(const Model& m, const Json& ref, pugi::xml_node parent,
                              const std::string& name) {
  const Json& shape = m.Shape(ref);
  std::string type = TypeOf(shape);
  bool flattened = ref.value("flattened", false) || shape.value("flattened", false);
  // Without a wrapper element the items lie directly under the parent: <L>1</L><L>2</L> is one
  // list of two. That is why this function takes the parent and not the member's own node.
  if (flattened && (type == "list" || type == "map")) {
    auto items = xml::Children(parent, name);
    // A flattened list without items looks the same as an absent one, so the member is reported as
    // absent.
    if (items.empty()) return std::nullopt;
    if (type == "list") {
      Json out = Json::array();
      for (auto item : items) out.push_back(XmlOut(m, shape.at("member"), item));
      return out;
    }
    Json out = Json::object();
    for (auto entry : items) {
      // The element text of the key becomes the name in the JSON object, so a repeated key keeps
      // its last value.
      out[xml::ChildText(entry, LocationName(shape.at("key"), "key"))] =
          XmlOut(m, shape.at("value"), xml::Child(entry, LocationName(shape.at("value"), "value")));
    }
    return out;
  }
  pugi::xml_node child = xml::Child(parent, name);
  // A missing element means no value, whereas an empty wrapper element reaches XmlOut and gives an
  // empty list or map.
  if (!child) return std::nullopt;
  return XmlOut(m, ref, child);
}

Json XmlOut(const Model& m, const Json& ref, pugi::xml_node node) {
  const Json& shape = m.Shape(ref);
  std::string type = TypeOf(shape);
  if (type == "structure") {
    Json out = Json::object();
    for (const auto& [name, member] : shape.at("members").items()) {
      if (member.value("xmlAttribute", false)) throw Unsupported{"XML attributes"};
      // Members go through XmlMember because a flattened one has to be collected from this node.
      // An empty optional leaves the name out of the result.
      if (auto v = XmlMember(m, member, node, LocationName(member, name))) out[name] = *v;
    }
    return out;
  }
  if (type == "list") {
    Json out = Json::array();
    for (auto item : xml::Children(node, LocationName(shape.at("member"), "member"))) {
      out.push_back(XmlOut(m, shape.at("member"), item));
    }
    return out;
  }
  if (type == "map") {
    Json out = Json::object();
    // In a map with a wrapper, the entries are elements called "entry"; a flattened map uses the
    // member's own name instead.
    for (auto entry : xml::Children(node, "entry")) {
      out[xml::ChildText(entry, LocationName(shape.at("key"), "key"))] =
          XmlOut(m, shape.at("value"), xml::Child(entry, LocationName(shape.at("value"), "value")));
    }
    return out;
  }
  return XmlScalar(type, node);
}

// Equal as results: numbers compare by value (epoch seconds with milliseconds included).
bool SameResult(const Json& a, const Json& b) {
  // The tolerance absorbs rounding in fractional seconds: 1 equals 1.0, but 1.001 and 1.002, a
  // millisecond apart, still differ.
  if (a.is_number() && b.is_number()) return std::fabs(a.get<double>() - b.get<double>()) < 1e-6;
  if (a.is_object() && b.is_object()) {
    // With equal sizes, finding each key of a in b is enough to show that the key sets match.
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      if (!b.contains(k) || !SameResult(v, b.at(k))) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!SameResult(a[i], b[i])) return false;
    }
    return true;
  }
  // Strings, booleans and nulls are compared exactly, and so are values of different kinds, such
  // as a number against a string.
  return a == b;
}

http::Response ResponseOf(const Json& c) {
  http::Response r;
  const Json& in = c.at("response");
  r.status = in.at("status_code");
  if (in.contains("headers")) {
    for (const auto& [k, v] : in.at("headers").items()) r.headers.Add(k, v.get<std::string>());
  }
  // A case without a body is treated as an empty answer.
  r.body = in.value("body", "");
  return r;
}

// ---- the runner ----

struct Tally {
  // Counts cases that ran to their end. A failed EXPECT does not stop a case, so this is not a
  // count of successes; gtest itself records the failures.
  int passed = 0;
  std::map<std::string, int> skipped;  // reason -> cases
};

Json LoadCases(const std::string& file) {
  auto dir = testing::SharedTestdataDir();
  // The null pointer becomes a JSON null, which the runners turn into a skipped test. When the
  // directory exists but the file does not, the parse throws instead, so a missing file is not
  // passed over quietly.
  if (!dir) return nullptr;
  std::ifstream in(*dir / "aws-protocol-tests" / file);
  return Json::parse(in);
}

void ReportSkips(const std::string& file, const Tally& tally) {
  std::string text = file + ": " + std::to_string(tally.passed) + " cases run";
  for (const auto& [reason, n] : tally.skipped) {
    // Skips are printed with their reasons so that a drop in coverage shows up in the output.
    text += "; skipped " + std::to_string(n) + " (" + reason + ")";
  }
  std::printf("%s\n", text.c_str());
  ::testing::Test::RecordProperty(file, text);
}

void RunInputCases(const std::string& file, const std::string& protocol) {
  Json suites = LoadCases("input/" + file);
  // GTEST_SKIP returns from this function, so it must stay void and the tests must do nothing
  // after calling it.
  if (suites.is_null()) GTEST_SKIP() << "shared/testdata is absent";
  Tally tally;
  for (const Json& suite : suites) {
    Model m{suite.at("shapes")};
    const Json& meta = suite.at("metadata");
    for (const Json& c : suite.at("cases")) {
      // Adds the file and the case id to any failure below; without it a failure in this loop
      // would not say which case it belongs to.
      SCOPED_TRACE(file + " " + c.value("id", "?"));
      const Json& given = c.at("given");
      const Json& want = c.at("serialized");
      try {
        // These features show in the case itself, so it is skipped before anything is built.
        if (given.contains("endpoint") || want.contains("host")) throw Unsupported{"host prefixes"};
        if (given.contains("requestcompression")) throw Unsupported{"request compression"};
        const Json& params = c.at("params");
        http::Request request;
        if (protocol == "json") {
          // An operation without input still sends a body, the empty object.
          Json body =
              given.contains("input") ? JsonValue(m, given.at("input"), params) : Json::object();
          std::string version = meta.value("jsonVersion", "1.0");
          std::string prefix = meta.value("targetPrefix", "");
          JsonService service{version, prefix, false};
          auto r = NewJsonRequest(service, given.at("name").get<std::string>(), body);
          ASSERT_OK(r);
          request = *r;
          if (want.contains("body") && !want.at("body").get<std::string>().empty()) {
            // Both bodies are parsed before comparison, so key order and whitespace do not matter.
            EXPECT_EQ(Json::parse(request.body), Json::parse(want.at("body").get<std::string>()));
          }
        } else if (protocol == "query") {
          QueryParams qp(given.at("name").get<std::string>(), meta.value("apiVersion", ""));
          if (given.contains("input")) {
            const Json& shape = m.Shape(given.at("input"));
            // The input's own members are walked here because their names start the parameter
            // names; QueryValue takes over from the second level down.
            for (const auto& [name, member] : shape.at("members").items()) {
              if (member.value("idempotencyToken", false)) throw Unsupported{"idempotency tokens"};
              if (params.contains(name) && !params.at(name).is_null()) {
                QueryValue(m, qp, LocationName(member, name), member, params.at(name));
              }
            }
          }
          request = NewQueryRequest(qp);
          EXPECT_EQ(SortedForm(request.body), SortedForm(want.at("body").get<std::string>()));
        } else {
          request = RestRequest(m, given, params);
          // RestRequest does not build a body, so a case that expects one is skipped.
          if (want.contains("body") && !want.at("body").get<std::string>().empty()) {
            throw Unsupported{"request payloads"};
          }
        }
        EXPECT_EQ(request.method, want.at("method").get<std::string>());
        // The "?" is added only when there is a query, as in the expected URI.
        std::string uri =
            request.url.path + (request.url.query.empty() ? "" : "?" + request.url.query);
        EXPECT_EQ(uri, want.at("uri").get<std::string>());
        if (want.contains("headers")) {
          for (const auto& [k, v] : want.at("headers").items()) {
            auto got = request.headers.Get(k);
            // This ASSERT returns from the whole function, so the remaining cases and the report
            // are dropped after a missing header.
            ASSERT_TRUE(got.has_value()) << "missing header " << k;
            if (http::EqualsIgnoreCase(k, "Content-Type")) {
              // Content-Type is compared as a prefix, which allows parameters such as a charset
              // after the expected type.
              EXPECT_EQ(got->rfind(v.get<std::string>(), 0), 0u) << k << ": " << *got;
            } else {
              EXPECT_EQ(*got, v.get<std::string>()) << k;
            }
          }
        }
        if (want.contains("forbidHeaders")) {
          for (const auto& k : want.at("forbidHeaders")) {
            EXPECT_FALSE(request.headers.Has(k.get<std::string>())) << k;
          }
        }
        ++tally.passed;
      } catch (const Unsupported& u) {
        // The exception may come from deep inside a walker; the half-built request is dropped and
        // the loop goes on with the next case.
        ++tally.skipped[u.reason];
      }
    }
  }
  ReportSkips("input/" + file, tally);
  // Without this check, a file whose cases were all skipped would count as a success.
  EXPECT_GT(tally.passed, 0);
}

void RunOutputCases(const std::string& file, const std::string& protocol,
                    bool query_compatible = false) {
  Json suites = LoadCases("output/" + file);
  if (suites.is_null()) GTEST_SKIP() << "shared/testdata is absent";
  Tally tally;
  for (const Json& suite : suites) {
    Model m{suite.at("shapes")};
    for (const Json& c : suite.at("cases")) {
      SCOPED_TRACE(file + " " + c.value("id", "?"));
      const Json& given = c.at("given");
      OperationName op{"test", given.at("name").get_ref<const std::string&>()};
      http::Response response = ResponseOf(c);
      try {
        if (c.contains("errorCode")) {
          // The query_compatible flag reaches only the JSON error parser and has no effect on the
          // other two protocols.
          Error err = protocol == "json"    ? ParseJsonError(op, response, query_compatible)
                      : protocol == "query" ? ParseQueryError(op, response)
                                            : ParseRestXmlError(op, response);
          ASSERT_TRUE(err.IsAWSService()) << err.message();
          EXPECT_EQ(err.code(), c.at("errorCode").get<std::string>());
          if (c.contains("errorMessage")) {
            EXPECT_EQ(err.service_message(), c.at("errorMessage").get<std::string>());
          }
          EXPECT_EQ(err.http_status(), response.status);
          ++tally.passed;
          // An error case ends here, before any result is decoded. This is also why the rest-xml
          // file can run its error cases although other rest-xml bodies are skipped below.
          continue;
        }
        Json got = Json::object();
        if (protocol == "json") {
          // The walk runs inside the callback and fills got by reference. For an operation without
          // output, got stays an empty object, and the case must expect just that.
          Error err = DecodeJsonResponse(op, response, [&](Json& body) {
            if (given.contains("output")) got = JsonOut(m, given.at("output"), body);
          });
          ASSERT_OK(err);
        } else if (protocol == "query") {
          auto parsed = ParseQueryResponse(op, response);
          ASSERT_OK(parsed);
          Error err = DecodeXml(op, response, [&] {
            // An answer without a result element also leaves got empty.
            if (given.contains("output") && parsed->result) {
              got = XmlOut(m, given.at("output"), parsed->result);
            }
          });
          ASSERT_OK(err);
        } else {
          throw Unsupported{"rest-xml bodies other than errors"};
        }
        // On a mismatch both JSON texts are printed, since the comparison itself does not say
        // where they differ.
        EXPECT_TRUE(SameResult(got, c.at("result")))
            << got.dump() << "\nwant " << c.at("result").dump();
        ++tally.passed;
      } catch (const Unsupported& u) {
        ++tally.skipped[u.reason];
      }
    }
  }
  ReportSkips("output/" + file, tally);
  EXPECT_GT(tally.passed, 0);
}

TEST(ProtocolCompliance, AwsJson11Input) { RunInputCases("json.json", "json"); }
TEST(ProtocolCompliance, AwsJson10Input) { RunInputCases("json_1_0.json", "json"); }
TEST(ProtocolCompliance, QueryInput) { RunInputCases("query.json", "query"); }
// The protocol name only has to differ from "json" and "query": the runners treat anything else as
// rest-xml.
TEST(ProtocolCompliance, RestXmlInput) { RunInputCases("rest-xml.json", "rest-xml"); }
TEST(ProtocolCompliance, AwsJson11Output) { RunOutputCases("json.json", "json"); }
TEST(ProtocolCompliance, AwsJson10Output) { RunOutputCases("json_1_0.json", "json"); }
TEST(ProtocolCompliance, AwsJson10QueryCompatibleOutput) {
  // Same decoding as the other JSON runs, but errors are parsed with query compatibility switched
  // on.
  RunOutputCases("json_1_0-query-compatible.json", "json", /*query_compatible=*/true);
}
TEST(ProtocolCompliance, QueryOutput) { RunOutputCases("query.json", "query"); }
TEST(ProtocolCompliance, RestXmlErrors) { RunOutputCases("rest-xml.json", "rest-xml"); }

}  // namespace
}  // namespace brimhaven::aws::protocol
