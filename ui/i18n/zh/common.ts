// Texts shared by several screens.
export default {
  'Common.cancel': '取消',
  'Common.confirm': '确定',
  'Common.loading': '正在加载...',
}
