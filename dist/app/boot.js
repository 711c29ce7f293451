// The page's start: last of the page's scripts, once everything is defined.
boot().catch(function (e) { logError('Boot failed:', errText(e)); });
