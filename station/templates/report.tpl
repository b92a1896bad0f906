{{%AUTOESCAPE context="HTML"}}<!DOCTYPE html>
<html lang="en">
<head>
{{>HEAD}}
</head>
<body>
{{#REJECTED_NOTE}}<p class="muted">This page lies in <span class="mono">rejected/</span> beside the module's rejected OTP images; its links lead to the output folder above it.</p>{{/REJECTED_NOTE}}
<header class="verdict {{VERDICT_CLASS}}">
<h1 id="verdict">{{RESULT}}</h1>
<p class="sub">{{MODULE_LINE}}</p>
<p class="sub" id="burnable"><strong>{{BURNABLE}}</strong>{{#NOT_BURNABLE}}: the OTP images are kept under <span class="mono">rejected/</span> for analysis, not under the names a burn step reads, because{{/NOT_BURNABLE}}</p>
{{#REASONS}}<ul>{{#REASON}}<li>{{TEXT}}</li>{{/REASON}}</ul>{{/REASONS}}
{{#FAILED}}<table id="failed-checks"><tr><th>failed check</th><th>value</th><th>limit</th><th>margin</th></tr>
{{#ROW}}<tr class="fail"><td><a href="#step-{{STEP}}">{{NAME}}</a></td><td class="num">{{VALUE}} {{UNIT}}</td><td class="num">{{LIMIT}}</td><td class="num">{{MARGIN}}</td></tr>
{{/ROW}}</table>{{/FAILED}}
<p class="muted">orvo-calib {{COMMAND}} {{CAPTURE}} &middot; exit status {{EXIT_CODE}}</p>
</header>

<h2>Steps and checks</h2>
<p class="muted">In the order the steps ran. Margin: how far the value lies inside its limit (negative: outside), for the component nearest to it.</p>
{{#STEP}}
<h3 id="step-{{INDEX}}"><span class="tag {{CLASS}}">{{RESULT}}</span> {{NAME}}</h3>
<p>{{VERDICT}} <span class="muted">&middot; {{DETAILS}}</span></p>
<div class="step">
<div class="checks">
{{#CHECKS}}<table>
<tr><th>check</th><th>value</th>{{#HAS_SIGMA}}<th>&sigma;</th>{{/HAS_SIGMA}}<th>limit</th><th>margin</th><th>unit</th><th>verdict</th></tr>
{{#CHECK}}<tr class="{{CLASS}} check-row"><td>{{NAME}}</td><td class="num">{{VALUE}}</td>{{#HAS_SIGMA}}<td class="num">{{SIGMA}}</td>{{/HAS_SIGMA}}<td class="num">{{LIMIT}}</td><td class="num">{{MARGIN}}</td><td>{{UNIT}}</td><td><span class="tag {{CLASS}}">{{VERDICT}}</span></td></tr>
{{/CHECK}}</table>{{/CHECKS}}
{{#NO_CHECKS}}<p class="muted">No check of its own.</p>{{/NO_CHECKS}}
{{#FIGURES}}<details><summary>Every figure of the step ({{COUNT}})</summary><table class="kv">{{#FIGURE}}<tr><th>{{NAME}}</th><td class="mono">{{VALUE}}</td></tr>{{/FIGURE}}</table></details>{{/FIGURES}}
{{#MESSAGES}}<p><strong>{{LABEL}}</strong></p>{{#LINE}}<pre>{{TEXT}}</pre>{{/LINE}}{{/MESSAGES}}
</div>
{{#PICTURES}}<div class="pictures">{{#PICTURE}}<figure><a href="{{HREF}}"><img src="{{HREF}}" alt="{{NAME}}" loading="eager"></a><figcaption>{{NAME}}</figcaption></figure>{{/PICTURE}}</div>{{/PICTURES}}
</div>
{{/STEP}}

{{#IMAGES}}<h2>OTP images</h2>
<table>
<tr><th>image</th><th>state</th><th>what the check says</th></tr>
{{#IMAGE}}<tr class="{{CLASS}}"><td class="mono"><a href="{{HREF}}">{{PATH}}</a></td><td><span class="tag {{CLASS}}">{{STATE}}</span></td><td>{{TEXT}}</td></tr>
{{/IMAGE}}</table>{{/IMAGES}}

{{#TRUTH}}<h2>Simulated truth</h2>
<p><span class="tag {{CLASS}}">{{RESULT}}</span> {{SUMMARY}}</p>{{/TRUTH}}

<h2>Identifiers and inputs</h2>
<table class="kv">
{{#ROW}}<tr><th>{{KEY}}</th><td class="mono">{{VALUE}}</td></tr>
{{/ROW}}</table>

{{#CREATION}}<h3>While the handle was made, the library said</h3>{{#LINE}}<pre>{{TEXT}}</pre>{{/LINE}}{{/CREATION}}

<h2>Outputs</h2>
<ul class="mono">{{#OUTPUT}}<li><a href="{{HREF}}">{{PATH}}</a></li>{{/OUTPUT}}</ul>
<p class="muted">Written by orvo-calib {{TOOL_VERSION}} from report.json of the same run.</p>
</body>
</html>
