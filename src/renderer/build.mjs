// Builds the transcript page into one folder: index.html, page.js, page.css and the math fonts,
// plus renderer.qrc listing them, which the program's build turns into Qt resources under
// "/renderer". The engine is Qt WebEngine 6.4's Chromium 102, so that is the target.
//
//   node build.mjs <output folder>

import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] || path.join(here, 'dist'));
const modules = path.join(here, 'node_modules');

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

// Every import of KaTeX, the math plugin's included, resolves to the one ES module build, so the
// page carries a single KaTeX with one set of options.
const oneKatex = {
  name: 'one-katex',
  setup(build) {
    build.onResolve({ filter: /^katex$/ }, () => ({ path: path.join(modules, 'katex/dist/katex.mjs') }));
  },
};

// KaTeX's style sheet names each font three times; Chromium always takes the woff2 file, so only
// those are bundled and the other two names are dropped from the sheet below.
const woff2Only = {
  name: 'woff2-only',
  setup(build) {
    build.onResolve({ filter: /\.(woff|ttf)$/ }, (args) => ({ path: args.path, external: true }));
  },
};

const result = await esbuild.build({
  absWorkingDir: here,
  entryPoints: { page: 'src/main.js', 'page-style': 'styles/page.css' },
  outdir: out,
  bundle: true,
  minify: true,
  format: 'iife',
  target: 'chrome102',
  charset: 'ascii',
  legalComments: 'none',
  metafile: true,
  logLevel: 'warning',
  loader: { '.svg': 'dataurl', '.woff2': 'file' },
  assetNames: 'fonts/[name]',
  plugins: [oneKatex, woff2Only],
});

const inputs = Object.keys(result.metafile.inputs);
const katexBuilds = inputs.filter((p) => /node_modules\/katex\/dist\/katex\.(m?js)$/.test(p));
if (katexBuilds.length !== 1) {
  console.error(`build: expected one KaTeX in the bundle, found ${katexBuilds.length}: ${katexBuilds.join(', ')}`);
  process.exit(1);
}

const cssPath = path.join(out, 'page-style.css');
let css = fs.readFileSync(cssPath, 'utf8');
css = css.replace(/,\s*url\(["']?[^)"']*\.(?:woff|ttf)["']?\)\s*format\(["'](?:woff|truetype)["']\)/g, '');
if (/\.(?:woff|ttf)\b/.test(css)) {
  console.error('build: the style sheet still names a woff or ttf font');
  process.exit(1);
}
fs.rmSync(cssPath);
fs.writeFileSync(path.join(out, 'page.css'), css);

fs.copyFileSync(path.join(here, 'index.html'), path.join(out, 'index.html'));

// The resource list: every file in the output folder, by its path relative to it.
const files = [];
const walk = (dir) => {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else files.push(path.relative(out, full).split(path.sep).join('/'));
  }
};
walk(out);
files.sort();
const qrc = [
  '<!DOCTYPE RCC><RCC version="1.0">',
  '<qresource prefix="/renderer">',
  ...files.map((f) => `  <file>${f}</file>`),
  '</qresource>',
  '</RCC>',
  '',
].join('\n');
fs.writeFileSync(path.join(out, 'renderer.qrc'), qrc);
