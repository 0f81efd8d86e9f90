// Texts of the real and shadow chat identities.
export default {
  'Identity.secureModeEntered': '您已经进入安全加密模式',
  'Identity.noLoginInfo': '未找到登录信息',
  'Identity.credentialExpired': '登录凭证已过期，请重新登录',
  'Identity.noPermission': '无权限操作',
}
