{{%AUTOESCAPE context="HTML"}}<!DOCTYPE html>
<html lang="en">
<head>
{{>HEAD}}
</head>
<body>
<header class="verdict {{VERDICT_CLASS}}">
<h1 id="verdict">Escapes {{ESCAPE_RATE}}, overkill {{OVERKILL_RATE}}</h1>
<p class="sub">{{SUMMARY}}</p>
<p class="muted">An escape: a module the station passes although its truth lies outside a tolerance. Overkill: one it rejects although its truth lies within every tolerance. Rates over all judged modules, with their 95 % (Wilson) intervals.</p>
</header>

<h2>Per check</h2>
<table>
<tr><th>check</th><th>modules</th><th>truly bad</th><th>escapes</th><th>escape rate (95 % CI)</th><th>overkill</th><th>overkill rate (95 % CI)</th></tr>
{{#CHECK}}<tr class="{{CLASS}} check-row"><td>{{NAME}}</td><td class="num">{{MODULES}}</td>{{#JUDGED}}<td class="num">{{BAD}}</td><td class="num">{{ESCAPES}}</td><td class="num">{{ESCAPE_RATE}}</td><td class="num">{{OVERKILL}}</td><td class="num">{{OVERKILL_RATE}}</td>{{/JUDGED}}{{#UNJUDGED}}<td colspan="5" class="muted">{{TEXT}}</td>{{/UNJUDGED}}</tr>
{{/CHECK}}</table>

<h2>Guard band</h2>
<p class="muted">Every tolerance of the station scaled; the truth keeps the nominal tolerances.</p>
<div class="step">
<div class="checks">
<table>
<tr><th>scale</th><th>station passes</th><th>escapes</th><th>escape rate (95 % CI)</th><th>overkill</th><th>overkill rate (95 % CI)</th></tr>
{{#BAND}}<tr class="{{CLASS}} band-row"><td class="num">{{SCALE}}</td><td class="num">{{PASSED}}</td><td class="num">{{ESCAPES}}</td><td class="num">{{ESCAPE_RATE}}</td><td class="num">{{OVERKILL}}</td><td class="num">{{OVERKILL_RATE}}</td></tr>
{{/BAND}}</table>
</div>
{{#PICTURES}}<div class="pictures">{{#PICTURE}}<figure class="wide"><a href="{{HREF}}"><img src="{{HREF}}" alt="{{NAME}}"></a><figcaption>{{NAME}}</figcaption></figure>{{/PICTURE}}</div>{{/PICTURES}}
</div>

{{#NOT_JUDGED}}<h2>Modules not judged</h2>
<table><tr><th>module</th><th>status</th><th>error</th></tr>
{{#MODULE}}<tr class="none"><td class="num">{{INDEX}}</td><td>{{STATUS}}</td><td class="mono">{{ERROR}}</td></tr>
{{/MODULE}}</table>{{/NOT_JUDGED}}

<h2>Inputs</h2>
<table class="kv">
{{#ROW}}<tr><th>{{KEY}}</th><td class="mono">{{VALUE}}</td></tr>
{{/ROW}}</table>
<h2>Outputs</h2>
<ul class="mono">{{#OUTPUT}}<li><a href="{{HREF}}">{{PATH}}</a></li>{{/OUTPUT}}</ul>
<p class="muted">Written by orvo-calib {{TOOL_VERSION}} from population.json.</p>
</body>
</html>
