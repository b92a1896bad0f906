{{%AUTOESCAPE context="HTML"}}<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="orvo-calib {{TOOL_VERSION}}">
<title>{{TITLE}}</title>
<style>
body { font: 14px/1.4 system-ui, "DejaVu Sans", sans-serif; margin: 0 auto; max-width: 1240px; padding: 0 16px 40px; color: #1d1d1f; }
h1 { font-size: 30px; margin: 0; }
h2 { font-size: 19px; margin: 26px 0 6px; border-bottom: 1px solid #ccc; padding-bottom: 3px; }
h3 { font-size: 15px; margin: 14px 0 4px; }
.verdict { padding: 14px 18px; margin: 16px 0; border-radius: 6px; border: 2px solid; }
.verdict.pass { background: #e7f6e9; border-color: #2e8b3d; }
.verdict.fail { background: #fde8e8; border-color: #c62828; }
.verdict .sub { font-size: 17px; margin: 4px 0 0; }
.verdict ul { margin: 6px 0 0; padding-left: 22px; }
#failed-checks { margin-top: 10px; background: #fff; }
table { border-collapse: collapse; margin: 4px 0 10px; }
th, td { text-align: left; padding: 3px 9px; border-bottom: 1px solid #e2e2e2; vertical-align: top; }
th { background: #f3f3f5; font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.tag { display: inline-block; padding: 0 7px; border-radius: 4px; font-weight: 700; font-size: 13px; color: #fff; }
.tag.pass { background: #2e8b3d; } .tag.fail { background: #c62828; } .tag.none { background: #8a8a8a; }
tr.fail td { background: #fff1f1; }
tr.nominal td { font-weight: 700; }
.step { display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
.step .checks { flex: 1 1 600px; min-width: 0; overflow-x: auto; }
.checks table { width: 100%; }
summary { cursor: pointer; color: #444; margin: 4px 0; }
.pictures { flex: 0 1 420px; display: flex; flex-wrap: wrap; gap: 8px; }
figure { margin: 0; width: 204px; }
figure img { width: 204px; height: auto; border: 1px solid #bbb; display: block; }
figure.wide, figure.wide img { width: 400px; }
figcaption { font-size: 11px; color: #555; word-break: break-all; }
.muted { color: #666; }
.mono, pre { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; }
pre { white-space: pre-wrap; word-break: break-all; background: #f7f7f7; padding: 6px; margin: 4px 0; }
.kv th { width: 190px; }
@media print {
  body { max-width: none; padding: 0; font-size: 11px; }
  tr, figure, pre { break-inside: avoid; }
  h2, h3 { break-after: avoid; }
}
</style>
