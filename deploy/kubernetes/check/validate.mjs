// Validates Kubernetes manifests against the Kubernetes API's own schema
// (kubernetes-models: JSON schemas generated from the API's OpenAPI
// definitions), not only as YAML.
//
//   node validate.mjs MANIFEST...        exit 0: every object is valid
//   node validate.mjs --expect-invalid MANIFEST...
//                                        exit 0: every file has an invalid object
//
// An object of an unknown apiVersion or kind is an error, and so is a field
// that its schema does not know (a misspelt field would otherwise be
// dropped by the API server without a word).
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { parseAllDocuments } from "yaml";

const require = createRequire(import.meta.url);

// The fields of the model declared in `file` (a kubernetes-models .d.ts):
// each field's name and, when its value is an object of another model (or
// an array of them), that model's .d.ts file.
const fieldCache = new Map();
function fieldsOf(file) {
  if (fieldCache.has(file)) return fieldCache.get(file);
  const text = readFileSync(file, "utf8");
  const imports = new Map();
  for (const [, name, from] of text.matchAll(/^import \{ (\w+) \} from "([^"]+)";$/gm)) {
    const base = from.startsWith(".") ? join(dirname(file), from) : require.resolve(from).replace(/\.js$/, "");
    imports.set(name, `${base}.d.ts`);
  }
  const block = text.match(/^export interface \w+(?: extends \w+)? \{\n([\s\S]*?)^\}/m);
  const fields = new Map();
  for (const [, name, type] of (block ? block[1] : "").matchAll(/^ {4}"([^"]+)"\??: (.*?);?$/gm)) {
    const model = type.match(/^(?:Array<)?(\w+)>?$/);
    const target = model && imports.get(model[1]);
    fields.set(name, target && existsSync(target) ? target : null);
  }
  fieldCache.set(file, fields);
  return fields;
}

// Fields of `value` that its model does not declare, by their paths.
function unknownFields(value, file, path, found) {
  if (Array.isArray(value)) {
    value.forEach((item, index) => unknownFields(item, file, `${path}/${index}`, found));
    return found;
  }
  if (value === null || typeof value !== "object") return found;
  const fields = fieldsOf(file);
  for (const [name, item] of Object.entries(value)) {
    if (!fields.has(name)) {
      found.push(`${path}/${name} is not a field of ${file.split("/").slice(-2).join("/").replace(".d.ts", "")}`);
    } else if (fields.get(name)) {
      unknownFields(item, fields.get(name), `${path}/${name}`, found);
    }
  }
  return found;
}

// The errors of one object, as text; none when it is valid.
function problems(object) {
  if (object === null || typeof object !== "object" || Array.isArray(object)) {
    return ["not an object"];
  }
  const { apiVersion, kind } = object;
  if (typeof apiVersion !== "string" || typeof kind !== "string") {
    return ["apiVersion and kind missing"];
  }
  let Model;
  let declaration;
  try {
    const module = `kubernetes-models/${apiVersion}/${kind}`;
    Model = require(module)[kind];
    declaration = require.resolve(module).replace(/\.js$/, ".d.ts");
  } catch {
    return [`unknown apiVersion/kind ${apiVersion}/${kind}`];
  }
  const found = unknownFields(object, declaration, "", []);
  try {
    new Model(object).validate();
  } catch (error) {
    const details = error.errors ?? [];
    if (details.length === 0) found.push(String(error.message ?? error));
    for (const detail of details) {
      found.push(`${detail.instancePath || "/"} ${detail.message}` +
        (detail.params?.additionalProperty ? ` (${detail.params.additionalProperty})` : ""));
    }
  }
  return found;
}

const args = process.argv.slice(2);
const expectInvalid = args[0] === "--expect-invalid";
const files = expectInvalid ? args.slice(1) : args;
if (files.length === 0) {
  console.error("usage: node validate.mjs [--expect-invalid] MANIFEST...");
  process.exit(2);
}
let failed = false;
for (const file of files) {
  const documents = parseAllDocuments(readFileSync(file, "utf8"));
  const errors = [];
  let objects = 0;
  for (const document of documents) {
    if (document.errors.length > 0) {
      errors.push(...document.errors.map((e) => `YAML: ${e.message}`));
      continue;
    }
    const object = document.toJS();
    if (object === null) continue;
    objects += 1;
    for (const problem of problems(object)) {
      errors.push(`${object.kind ?? "?"} ${object.metadata?.name ?? "?"}: ${problem}`);
    }
  }
  if (objects === 0) errors.push("no object");
  if (expectInvalid) {
    if (errors.length === 0) {
      console.error(`${file}: valid, but it was made invalid on purpose`);
      failed = true;
    } else {
      console.log(`${file}: invalid as it should be: ${errors[0]}`);
    }
  } else if (errors.length > 0) {
    console.error(`${file}: invalid`);
    for (const error of errors) console.error(`  ${error}`);
    failed = true;
  } else {
    console.log(`${file}: ${objects} objects valid`);
  }
}
process.exit(failed ? 1 : 0);
