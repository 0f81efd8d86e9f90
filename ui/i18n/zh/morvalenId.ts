// Texts of the own morvalen ID: the change dialog and its notices.
export default {
  'MorvalenId.label': 'Morvalen号',
  'MorvalenId.changeTitle': '修改Morvalen号',
  'MorvalenId.current': '当前Morvalen号',
  'MorvalenId.new': '新Morvalen号',
  'MorvalenId.placeholder': '4-32 位字母、数字或下划线',
  'MorvalenId.quota': '本月还可修改 {remaining} 次（每月最多 {max} 次）',
  'MorvalenId.cancel': '取消',
  'MorvalenId.submit': '确认修改',
  'MorvalenId.submitting': '提交中...',
  'MorvalenId.enterNew': '请输入新Morvalen号',
  'MorvalenId.relogin': '请重新登录',
  'MorvalenId.failed': '修改失败，请重试',
  'MorvalenId.changed': 'Morvalen号修改成功',
  'MorvalenId.back': '返回',
}
