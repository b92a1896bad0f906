{{%AUTOESCAPE context="HTML"}}<!DOCTYPE html>
<html lang="en">
<head>
{{>HEAD}}
</head>
<body>
<header class="verdict {{VERDICT_CLASS}}">
<h1 id="verdict">Yield {{YIELD}}</h1>
<p class="sub">{{SUMMARY}}</p>
{{#SETTINGS_LINE}}<p class="muted">settings {{SETTINGS}}</p>{{/SETTINGS_LINE}}
</header>

<h2>Per check</h2>
<table>
<tr><th>check</th><th>passed</th><th>judged</th><th>yield</th><th>failing modules</th></tr>
{{#CHECK}}<tr class="{{CLASS}} check-row"><td>{{NAME}}</td><td class="num">{{PASSED}}</td><td class="num">{{JUDGED}}</td><td class="num">{{YIELD}}</td><td>{{#FAILING}}<a class="mono" href="{{HREF}}">{{MODULE}}</a> {{/FAILING}}{{#FAILING_TEXT}}<span class="mono">{{MODULE}}</span> {{/FAILING_TEXT}}</td></tr>
{{/CHECK}}</table>

<h2>Modules</h2>
<table>
<tr><th>module</th><th>outcome</th><th>worker time</th><th>failed checks</th></tr>
{{#MODULE}}<tr class="{{CLASS}}"><td class="mono">{{#LINK}}<a href="{{HREF}}">{{NAME}}</a>{{/LINK}}{{#NO_LINK}}{{NAME}}{{/NO_LINK}}</td><td><span class="tag {{CLASS}}">{{OUTCOME}}</span></td><td class="num">{{SECONDS}} s</td><td>{{FAILED}}</td></tr>
{{/MODULE}}</table>

<h2>Figures across the batch</h2>
<p class="muted">One histogram per figure, its limits drawn in red.</p>
<div class="pictures">{{#PICTURE}}<figure class="wide"><a href="{{HREF}}"><img src="{{HREF}}" alt="{{NAME}}"></a><figcaption>{{NAME}}</figcaption></figure>{{/PICTURE}}</div>
<p class="muted">Written by orvo-calib {{TOOL_VERSION}} from the batch's yield.</p>
</body>
</html>
