// Every script the page loads parses as ES5, the language Internet Explorer 9 to 11 run: syntax newer
// than that (let, const, arrow functions, template strings, classes) would leave the window blank there.
//   node es5_scripts_test.js BUNDLE_FOLDER   (the page's staged resource bundle, page.html at its top)
"use strict";
const fs = require("fs");
const path = require("path");
const acorn = require("acorn");

// The page names it, but the program has never carried it (the page works without it).
const KNOWN_ABSENT = new Set(["js/public.js"]);

function parseEs5(text) {
  acorn.parse(text, { ecmaVersion: 5, sourceType: "script" });
}

const bundle = process.argv[2];
if (!bundle) {
  console.error("usage: node es5_scripts_test.js BUNDLE_FOLDER");
  process.exit(2);
}
const html = fs.readFileSync(path.join(bundle, "page.html"), "utf8");

const scripts = [];  // {name, text}
const tag = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
for (let match; (match = tag.exec(html)) !== null;) {
  const src = /\bsrc\s*=\s*["']([^"']+)["']/i.exec(match[1]);
  if (!src) {
    scripts.push({ name: "page.html (inline script)", text: match[2] });
    continue;
  }
  const file = path.join(bundle, src[1]);
  if (!fs.existsSync(file)) {
    if (!KNOWN_ABSENT.has(src[1])) scripts.push({ name: src[1], missing: true });
    continue;
  }
  scripts.push({ name: src[1], text: fs.readFileSync(file, "utf8") });
}

let passed = 0, failed = 0;
function check(name, ok, why) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log("FAIL " + name + ": " + why);
  }
}

// The parser itself refuses what IE cannot run, so a pass means something.
for (const newer of ["let a = 1;", "var f = () => 1;", "var s = `x`;", "class A {}", "var {a} = b;"]) {
  let refused = false;
  try { parseEs5(newer); } catch (e) { refused = true; }
  check("ES5 parser refuses " + JSON.stringify(newer), refused, "accepted");
}
const names = scripts.map((s) => s.name);
for (const own of ["js/jquery.min.js", "js/kestrilon.js"])
  check("the page loads " + own, names.includes(own), "not among " + names.join(", "));

for (const script of scripts) {
  if (script.missing) {
    check(script.name, false, "the page loads it, but the bundle has no such file");
    continue;
  }
  try {
    parseEs5(script.text);
    check(script.name, true);
  } catch (e) {
    check(script.name, false, "not ES5 at line " + (e.loc ? e.loc.line + ", column " + (e.loc.column + 1) : "?") +
                                  ": " + e.message);
  }
}
console.log(passed + " passed, " + failed + " failed");
process.exit(failed ? 1 : 0);
