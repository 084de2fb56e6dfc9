// Stands in for the front end's build while ui/ does not exist: shows the program's name and
// version through the page bridge, so that the window and the bridge can be seen to work.
const root = document.getElementById('root');
root.innerHTML = '<h1>Brisolet</h1><p class="placeholder-note">打包、签名与安装程序构建</p><p id="version"></p>';
window.webkit.messageHandlers.brisolet
  .postMessage({ cmd: 'app|version', args: '{}' })
  .then((reply) => {
    document.getElementById('version').textContent = reply.ok ? reply.value : reply.error;
  });
