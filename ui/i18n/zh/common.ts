// Texts shared by several screens.
export default {
  'Common.cancel': '取消',
  'Common.confirm': '确定',
  'Common.loading': '正在加载...',
  'Common.close': '关闭',
  // Service lines and their health probe
  'Common.routeMain': '主线路',
  'Common.routeCn': '国内线路',
  'Common.routeBlockedInHttpsWeb': '浏览器请用主线路；国内加速请使用桌面端或 App',
  'Common.routeUnavailable': '{name} 不可用 ({status})',
  'Common.routeConnected': '{name} 已接通（{state}）',
  'Common.routeStateHealthy': '正常',
  'Common.routeStateAnswered': '已响应',
  'Common.routeSwitched': '已切换到{name}（{state}）',
  'Common.routeProbeFailed': '线路探测失败，请检查网络后重试',
  // Member API
  'Common.requestFailed': '请求失败: {url}',
  'Common.networkError': '无法连接服务器，请检查网络或切换线路后重试',
}
