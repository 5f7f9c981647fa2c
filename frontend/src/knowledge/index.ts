// The chat and agent section as the main window's frame mounts it: the view of the section
// "knowledge" (sidebar entry "sidebar.chat").
export { KnowledgeView } from "./KnowledgeView";
export { useAgentChatStore } from "./agentChatStore";
