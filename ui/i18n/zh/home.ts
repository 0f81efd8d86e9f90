// Texts of the main frame and its navigation bar.
export default {
  'Home.tabMessage': '消息',
  'Home.tabRelation': '通讯录',
  'Home.tabProfile': '个人中心',
  'Home.settings': '设置',
  'Home.avatarAlt': '我的头像',
  'Home.signingIn': '正在登录IM...',
  'Home.switchingIdentity': '正在进入安全模式...',
  'Home.navigation': '主导航',
  'Home.signInFailed': '连接聊天服务失败：{message}',
  'Home.signInRetry': '重试',
}
