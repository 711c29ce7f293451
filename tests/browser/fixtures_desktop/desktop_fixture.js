// Test page helpers: open and close the dialog as the workspace does, and record key presses
// that reach the page's other handlers.
window.__keysSeen = [];
document.addEventListener('keydown', function (e) { window.__keysSeen.push(e.key); });
function openSettingsForTest() {
  document.getElementById('settings-ov').classList.add('open');
  return Promise.all([refreshVaultSection(), refreshVaultSwitcherSection(), refreshGlobalHotkeySection(),
    refreshFileAssocNav(), refreshUpdateSection()]);
}
function closeSettingsForTest() {
  document.getElementById('settings-ov').classList.remove('open');
}
