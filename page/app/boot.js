// The page's start: last of the page's scripts, once everything is defined. `_booted` settles
// when the vault is read and the workspace drawn.
lpInit();
var _booted = boot().catch(function (e) { logError('Boot failed:', errText(e)); });
